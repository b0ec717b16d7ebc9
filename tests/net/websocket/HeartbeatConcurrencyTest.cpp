#include "tessaron/net/websocket/Heartbeat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;

TEST(HeartbeatConcurrency, StopWakesTheThreadInEveryPhaseOfItsLoop) {
    // Both waits are an hour long: a stop whose wake-up got lost between the thread's check of
    // `running` and its sleep would hang here until ctest's timeout.
    std::atomic<bool> answer{false};
    Heartbeat* self = nullptr;
    Heartbeat heartbeat({1h, 1h, 2}, [&] {
        if (answer) {
            self->onPong();  // on to the interval wait
        }
    });
    self = &heartbeat;
    for (int cycle = 0; cycle < 400; ++cycle) {
        answer = cycle % 2 == 0;
        heartbeat.start();
        if (cycle % 3 != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(cycle % 50));
        }
        heartbeat.stop();
        ASSERT_FALSE(heartbeat.isRunning());
    }
}

TEST(HeartbeatConcurrency, PongsFromAnotherThreadRaceSafelyWithTheLoop) {
    std::atomic<int> pings{0};
    std::atomic<int> reports{0};
    Heartbeat heartbeat({0ms, 0ms, 1}, [&] { ++pings; });
    heartbeat.setMissedPongCallback([&] { ++reports; });
    heartbeat.setTimeoutCallback([&] { ++reports; });
    heartbeat.start();
    std::thread network([&] {
        while (pings < 2000) {
            heartbeat.onPong();
        }
    });
    network.join();
    heartbeat.stop();
    const int afterStop = reports;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(reports, afterStop);  // nothing runs after stop returns
}

} // namespace
} // namespace tessaron::websocket
