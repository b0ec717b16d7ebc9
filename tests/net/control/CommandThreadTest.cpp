#include "tessaron/net/control/CommandThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

// What the tasks did, in order, from the command thread.
class Record {
public:
    CommandThread::Task task(const std::string& name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }

private:
    std::mutex mutex;
    std::vector<std::string> names;
};

// Runs on the command thread after everything posted before it.
void drain(CommandThread& commands) {
    std::promise<void> done;
    commands.post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(CommandThreadTest, HeldTasksRunInPostingOrderOnceReleasedOrWithTheNextPost) {
    CommandThread commands;
    commands.start();
    Record record;
    commands.postHeld(record.task("held 1"));
    commands.postHeld(record.task("held 2"));
    commands.post(record.task("posted"));
    drain(commands);
    EXPECT_EQ(record.get(), (std::vector<std::string>{"held 1", "held 2", "posted"}));

    commands.postHeld(record.task("held 3"));
    std::promise<void> released;
    commands.postHeld([&released] { released.set_value(); });
    commands.releaseHeld();
    ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(record.get().back(), "held 3");
}

// Tasks handed over together run as one batch; stop lets the running one finish and drops the
// rest of its batch with the tasks still queued.
TEST(CommandThreadTest, StopDropsTheRestOfTheRunningBatch) {
    CommandThread commands;
    commands.start();
    Record record;
    std::promise<void> running;
    commands.postHeld([&] {
        running.set_value();
        while (commands.isRunning()) {
            std::this_thread::sleep_for(1ms);
        }
        record.task("first")();
    });
    commands.postHeld(record.task("second"));
    commands.releaseHeld();
    ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);
    commands.post(record.task("queued"));
    commands.stop();
    EXPECT_EQ(record.get(), (std::vector<std::string>{"first"}));
}

} // namespace
} // namespace tessaron
