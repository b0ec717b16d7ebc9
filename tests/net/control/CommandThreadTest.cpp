#include "tessaron/net/control/CommandThread.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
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

// Queues take turns, so a task posted last may run before others: waits until the condition
// holds (for at most ten seconds).
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return condition();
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

// A connection's tasks run in the order posted, and connections take turns: a queue with a
// backlog lets another's task in after one of its own.
TEST(CommandThreadTest, QueuesTakeTurnsAndKeepTheirOrder) {
    CommandThread commands;
    commands.start();
    Record record;
    const auto flooding = commands.createQueue({});
    const auto other = commands.createQueue({});
    std::promise<void> gate;
    commands.post(flooding, [opening = gate.get_future().share()] { opening.wait(); });
    for (int i = 0; i < 10; ++i) {
        commands.post(flooding, record.task("flood " + std::to_string(i)));
    }
    commands.post(other, record.task("other 0"));
    commands.post(other, record.task("other 1"));
    gate.set_value();
    ASSERT_TRUE(eventually([&] { return record.get().size() == 12; }));
    const std::vector<std::string> ran = record.get();
    ASSERT_EQ(ran.size(), 12u);
    std::vector<std::string> flood;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < ran.size(); ++i) {
        (ran[i].rfind("flood", 0) == 0 ? flood : others).push_back(ran[i]);
        if (ran[i] == "other 1") {
            // One flood task, or two, before each of the other's.
            EXPECT_LE(i, 3u);
        }
    }
    EXPECT_EQ(others, (std::vector<std::string>{"other 0", "other 1"}));
    for (std::size_t i = 0; i < flood.size(); ++i) {
        EXPECT_EQ(flood[i], "flood " + std::to_string(i));
    }
}

// A lone queue's batch gives way as soon as another queue gets a task.
TEST(CommandThreadTest, ALoneQueuesBatchGivesWayToANewcomer) {
    CommandThread commands;
    commands.start();
    Record record;
    const auto flooding = commands.createQueue({});
    const auto other = commands.createQueue({});
    std::promise<void> firstRuns;
    std::promise<void> otherPosted;
    commands.postHeld(flooding, [&, posted = otherPosted.get_future().share()] {
        firstRuns.set_value();
        posted.wait();
        record.task("flood 0")();
    });
    for (int i = 1; i < 10; ++i) {
        commands.postHeld(flooding, record.task("flood " + std::to_string(i)));
    }
    commands.releaseHeld();
    firstRuns.get_future().wait();
    commands.post(other, record.task("other"));
    otherPosted.set_value();
    ASSERT_TRUE(eventually([&] { return record.get().size() == 11; }));
    const std::vector<std::string> ran = record.get();
    ASSERT_EQ(ran.size(), 11u);
    const auto otherAt = std::find(ran.begin(), ran.end(), "other") - ran.begin();
    EXPECT_LE(otherAt, 2);
}

// A queue reports reaching its cap once, and its relief comes once it is back under half.
TEST(CommandThreadTest, AQueueAtItsCapIsRelievedAtHalf) {
    CommandThread commands;
    commands.start();
    std::atomic<int> reliefs{0};
    const auto queue = commands.createQueue([&reliefs] { ++reliefs; });
    const auto blocker = commands.createQueue({});
    std::promise<void> gate;
    std::promise<void> blocking;
    commands.post(blocker, [&blocking, opening = gate.get_future().share()] {
        blocking.set_value();
        opening.wait();
    });
    blocking.get_future().wait();
    std::vector<bool> reported;
    for (std::size_t i = 0; i < CommandThread::maxQueuedTasks + 2; ++i) {
        reported.push_back(commands.post(queue, [] {}, 10));
    }
    EXPECT_EQ(std::count(reported.begin(), reported.end(), true), 1);
    EXPECT_TRUE(reported[CommandThread::maxQueuedTasks - 1]);
    EXPECT_EQ(reliefs.load(), 0);
    gate.set_value();
    EXPECT_TRUE(eventually([&] { return reliefs.load() > 0; }));
    drain(commands);
    EXPECT_EQ(reliefs.load(), 1);
    // The bytes count too: one large command reaches the cap alone.
    EXPECT_TRUE(commands.postHeld(queue, [] {}, CommandThread::maxQueuedBytes));
}

// Each reply leaves as its command ends: a long command later in the batch holds none back.
TEST(CommandThreadTest, RepliesDoNotWaitForALongCommandLaterInTheirBatch) {
    websocket::WebSocketServer server("127.0.0.1", 0);
    std::promise<std::shared_ptr<websocket::WebSocketServerSession>> opened;
    server.setSessionHandler([&opened](websocket::WebSocketSession& session) {
        session.setOnOpen([&opened, &session] {
            opened.set_value(dynamic_cast<websocket::WebSocketServerSession&>(session).shared_from_this());
        });
    });
    server.start();
    auto client = test::openRawWebSocket(server.getPort());
    auto session = opened.get_future().get();
    const auto sendText = [&session](const std::string& text) {
        session->send(std::vector<std::uint8_t>(text.begin(), text.end()), true, websocket::maxFragmentSize);
    };

    CommandThread commands;
    commands.start();
    // The three tasks after the gate run as one batch.
    std::promise<void> gate;
    commands.post([opening = gate.get_future().share()] { opening.wait(); });
    std::promise<void> release;
    commands.postHeld([&] { sendText("first"); });
    commands.postHeld([&] { sendText("second"); });
    commands.postHeld([blocked = release.get_future().share()] { blocked.wait(); });
    commands.releaseHeld();
    gate.set_value();
    const std::string first = test::readServerFrame(*client, 5s);
    const std::string second = test::readServerFrame(*client, 5s);
    release.set_value();
    EXPECT_EQ(first, test::unmaskedFrame(0x81, "first"));
    EXPECT_EQ(second, test::unmaskedFrame(0x81, "second"));

    commands.postHeld([&] { sendText("third"); });
    commands.postHeld([&] { sendText("fourth"); });
    commands.releaseHeld();
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "third"));
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "fourth"));
    commands.stop();
    session.reset();
    server.stop();
}

} // namespace
} // namespace tessaron
