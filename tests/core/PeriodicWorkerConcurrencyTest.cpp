/*
 * Tests PeriodicWorker, which runs a task on a thread of its own. Built with only a task, it runs
 * that task once per start. Built with an interval, it loops and pauses for the interval after
 * each run ends. A start while it is running does nothing. Stop wakes a pause, waits for a task
 * that is running, then joins. The destructor stops the worker, a stop from inside the task ends
 * the loop without joining, and an exception thrown by the task is logged before the loop goes on.
 * Timing checks poll through eventually rather than sleeping a fixed time.
 */
#include "tessaron/core/PeriodicWorker.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until the condition holds; false after a generous limit (CI machines may be slow).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    // The condition is tested before the first sleep, so one that already holds returns at once;
    // after that it is polled every millisecond until the deadline passes.
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The constructor without an interval gives the run-once mode.
TEST(PeriodicWorker, RunOnceWorkerRunsItsTaskOncePerStartStopCycle) {
    std::atomic<int> runs{0};
    PeriodicWorker worker([&] { ++runs; });

    worker.start();
    ASSERT_TRUE(eventually([&] { return runs == 1; }));
    worker.start();  // still counts as running: nothing happens
    // Leaves time for a second run to show up if the repeated start had restarted the task.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs, 1);
    worker.stop();
    EXPECT_EQ(runs, 1);

    // After a stop, a new start runs the task once more, so the count moves to 2.
    worker.start();
    ASSERT_TRUE(eventually([&] { return runs == 2; }));
    worker.stop();
    worker.stop();  // harmless
    EXPECT_EQ(runs, 2);
}

TEST(PeriodicWorker, PausesTheIntervalBetweenTheEndOfOneRunAndTheStartOfTheNext) {
    constexpr auto interval = 40ms;
    std::mutex timesMutex;
    // The worker thread appends while the test thread polls the size, so both go through
    // timesMutex.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;  // start, end
    PeriodicWorker worker(interval, [&] {
        const auto started = Clock::now();
        // A task time of 10ms tells a pause measured from the end of a run apart from one measured
        // from its start: the latter would give gaps near 30ms.
        std::this_thread::sleep_for(10ms);
        std::lock_guard<std::mutex> lock(timesMutex);
        runs.emplace_back(started, Clock::now());
    });

    const auto started = Clock::now();
    worker.start();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(timesMutex);
        return runs.size() >= 5;
    }));
    worker.stop();
    const auto elapsed = Clock::now() - started;

    std::lock_guard<std::mutex> lock(timesMutex);
    for (std::size_t index = 1; index < runs.size(); ++index) {
        // Each start is compared with the previous run's end, not its start.
        EXPECT_GE(runs[index].first - runs[index - 1].second, interval) << "pause before run " << index;
    }
    // Every period is at least interval + task time, so runs are bounded by the elapsed time.
    EXPECT_LE(runs.size(), static_cast<std::size_t>(elapsed / (interval + 10ms)) + 1);
    EXPECT_LT(runs.front().first - started, 1s) << "the first run starts without a pause";
}

TEST(PeriodicWorker, StopDuringAPauseReturnsWithoutWaitingOutTheInterval) {
    std::atomic<int> runs{0};
    // With a 60s interval, a stop that waited out the pause would break the 5s bound below.
    PeriodicWorker worker(60s, [&] { ++runs; });
    worker.start();
    ASSERT_TRUE(eventually([&] { return runs == 1; }));
    std::this_thread::sleep_for(10ms);  // let the worker reach its pause

    const auto stopping = Clock::now();
    worker.stop();
    EXPECT_LT(Clock::now() - stopping, 5s);
    EXPECT_EQ(runs, 1);
}

TEST(PeriodicWorker, StopRightAfterStartIsNeverLost) {
    // The flag is set under the mutex: a stop that lands between the pause's test and its wait
    // would otherwise sleep out the whole minute.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // An empty task; 200 attempts raise the chance of hitting the narrow window between start
        // and the worker's first check of its flag.
        PeriodicWorker worker(60s, [] {});
        worker.start();
        const auto stopping = Clock::now();
        worker.stop();
        ASSERT_LT(Clock::now() - stopping, 5s) << "attempt " << attempt;
    }
}

TEST(PeriodicWorker, StopDuringTheTaskWaitsForThatRunAndNoMore) {
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    // The interval is 1ms but the task sleeps 100ms, so the stop below lands while a run is under
    // way.
    PeriodicWorker worker(1ms, [&] {
        ++entered;
        std::this_thread::sleep_for(100ms);
        ++finished;
    });
    worker.start();
    ASSERT_TRUE(eventually([&] { return entered == 1; }));
    worker.stop();
    // Equal counts show that stop returned only after the run it interrupted had finished.
    EXPECT_EQ(finished.load(), entered.load()) << "stop returned while the task was running";
    const int runsAtStop = entered;
    // No new run may begin once stop has returned.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(entered, runsAtStop);
}

TEST(PeriodicWorker, StartTwiceRunsOneThread) {
    std::mutex idsMutex;
    std::set<std::thread::id> ids;
    std::atomic<int> runs{0};
    PeriodicWorker worker(1ms, [&] {
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.insert(std::this_thread::get_id());
        ++runs;
    });
    worker.start();
    worker.start();
    ASSERT_TRUE(eventually([&] { return runs >= 5; }));
    worker.stop();
    std::lock_guard<std::mutex> lock(idsMutex);
    EXPECT_EQ(ids.size(), 1u);
    // The task never runs on the thread that called start.
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(PeriodicWorker, DestroyingAStartedWorkerStopsAndJoinsIt) {
    std::atomic<int> runs{0};
    std::atomic<bool> taskRunning{false};
    {
        PeriodicWorker worker(1ms, [&] {
            taskRunning = true;
            ++runs;
            std::this_thread::sleep_for(5ms);
            taskRunning = false;
        });
        worker.start();
        ASSERT_TRUE(eventually([&] { return runs >= 2; }));
    }
    // The destructor has returned, so no run may still be under way, and none may begin
    // afterwards.
    EXPECT_FALSE(taskRunning);
    const int runsAtDestruction = runs;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs, runsAtDestruction);
}

TEST(PeriodicWorker, StopFromInsideTheTaskEndsTheLoopAfterThatRun) {
    std::atomic<int> runs{0};
    // The lambda captures self by reference, so it sees the address set below; start is called
    // only after that, before the task can run.
    PeriodicWorker* self = nullptr;
    PeriodicWorker worker(1ms, [&] {
        if (++runs == 3) {
            self->stop();  // must not try to join its own thread
        }
    });
    self = &worker;
    worker.start();
    ASSERT_TRUE(eventually([&] { return runs >= 3; }));
    // After the third run stopped the loop, no fourth run may come.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs, 3);
    worker.stop();  // the owner joins

    worker.start();  // and the worker can run again
    ASSERT_TRUE(eventually([&] { return runs >= 4; }));
    worker.stop();
}

TEST(PeriodicWorker, ATaskThatThrowsIsLoggedAndRunsAgain) {
    test::CapturingLogDestination capture(LogLevel::Error);
    std::atomic<int> runs{0};
    PeriodicWorker worker(1ms, [&] {
        ++runs;
        throw std::runtime_error("broken task");
    });
    worker.start();
    ASSERT_TRUE(eventually([&] { return runs >= 3; }));
    worker.stop();
    // The log line is "[PeriodicWorker] Task failed: " followed by the exception's what() text.
    EXPECT_TRUE(capture.contains("[PeriodicWorker] Task failed: broken task"));
}

} // namespace
} // namespace tessaron
