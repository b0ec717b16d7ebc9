#include "tessaron/net/websocket/Heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;

// Records the callbacks in the order they ran; lets a test wait for the n-th record.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
        changed.notify_all();
    }
    // Waits (generously: CI machines may be slow) until n entries are recorded.
    std::vector<std::string> firstEntries(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        const bool reached = changed.wait_for(lock, 20s, [&] { return entries.size() >= n; });
        EXPECT_TRUE(reached) << "only " << entries.size() << " entries";
        return std::vector<std::string>(entries.begin(), entries.begin() + std::min(n, entries.size()));
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
};

void record(Heartbeat& heartbeat, Journal& journal) {
    heartbeat.setMissedPongCallback([&] { journal.add("missed"); });
    heartbeat.setTimeoutCallback([&] { journal.add("timeout"); });
}

TEST(Heartbeat, APeerThatAnswersEveryPingCausesNoMissAndNoTimeout) {
    Journal journal;
    Heartbeat* self = nullptr;
    Heartbeat heartbeat({5ms, 2000ms, 2}, [&] {
        journal.add("ping");
        self->onPong();  // an answer before the pong wait even starts
    });
    self = &heartbeat;
    record(heartbeat, journal);
    heartbeat.start();
    EXPECT_EQ(journal.firstEntries(5), (std::vector<std::string>(5, "ping")));
    heartbeat.stop();
    EXPECT_EQ(heartbeat.getMissedPongs(), 0u);
}

TEST(Heartbeat, ASilentPeerIsReportedOnEveryMissAndTimesOutFromTheSecondMissOn) {
    Journal journal;
    Heartbeat heartbeat({1ms, 1ms, 2}, [&] { journal.add("ping"); });
    record(heartbeat, journal);
    heartbeat.start();
    EXPECT_EQ(journal.firstEntries(8), (std::vector<std::string>{"ping", "missed", "ping", "missed", "timeout",
                                                                  "ping", "missed", "timeout"}));
    heartbeat.stop();
    EXPECT_GE(heartbeat.getMissedPongs(), 3u);
}

TEST(Heartbeat, ALatePongStillResetsTheMissCountSoTheNextSingleMissDoesNotTimeOut) {
    Journal journal;
    Heartbeat heartbeat({1ms, 1ms, 2}, [&] { journal.add("ping"); });
    bool answered = false;
    heartbeat.setTimeoutCallback([&] { journal.add("timeout"); });
    heartbeat.setMissedPongCallback([&] {
        journal.add("missed");
        if (!answered) {
            // After the pong wait, before the next Ping: the Ping is still outstanding.
            answered = true;
            heartbeat.onPong();
            journal.add("late pong, misses " + std::to_string(heartbeat.getMissedPongs()));
        }
    });
    heartbeat.start();
    EXPECT_EQ(journal.firstEntries(9), (std::vector<std::string>{"ping", "missed", "late pong, misses 0", "ping",
                                                                  "missed", "ping", "missed", "timeout", "ping"}));
    heartbeat.stop();
}

TEST(Heartbeat, ALatePongTheCheckExcusesIsNoMissAndEndsTheRunOfMisses) {
    Journal journal;
    Heartbeat heartbeat({1ms, 1ms, 2}, [&] { journal.add("ping"); });
    record(heartbeat, journal);
    int asked = 0;
    // Only the second late Pong is excused: without it the third would time out.
    heartbeat.setLatePongCheck([&] {
        journal.add("asked");
        return ++asked == 2;
    });
    heartbeat.start();
    EXPECT_EQ(journal.firstEntries(12),
              (std::vector<std::string>{"ping", "asked", "missed", "ping", "asked", "ping", "asked", "missed", "ping",
                                        "asked", "missed", "timeout"}));
    heartbeat.stop();
}

TEST(Heartbeat, StopDuringThePongWaitReturnsAtOnceWithoutReportingAMiss) {
    Journal journal;
    // A stop that waited out either wait would hang this test until ctest's timeout.
    Heartbeat heartbeat({1h, 1h, 1}, [&] { journal.add("ping"); });
    record(heartbeat, journal);
    heartbeat.start();
    journal.firstEntries(1);
    heartbeat.stop();
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_FALSE(heartbeat.isRunning());
    EXPECT_EQ(heartbeat.getMissedPongs(), 0u);
}

TEST(Heartbeat, StartsOneThreadAndCanRunAgainAfterAStop) {
    Journal journal;
    Heartbeat heartbeat({1h, 1h, 2}, [&] { journal.add("ping"); });
    heartbeat.stop();  // not running: nothing to do
    heartbeat.start();
    heartbeat.start();
    EXPECT_TRUE(heartbeat.isRunning());
    journal.firstEntries(1);
    std::this_thread::sleep_for(50ms);  // room for a second thread's Ping, if there were one
    EXPECT_EQ(journal.size(), 1u);
    heartbeat.stop();
    heartbeat.stop();

    heartbeat.start();
    journal.firstEntries(2);
    // Destroying a running heartbeat stops and joins it.
}

} // namespace
} // namespace tessaron::websocket
