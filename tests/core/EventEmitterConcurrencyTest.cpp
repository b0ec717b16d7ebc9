#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

class TestEmitter : public EventEmitter {
public:
    using EventEmitter::emitEvent;
};

template <typename Condition>
void spinUntil(Condition condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

// audio thread: emit("tick") -> listener (blocked); control thread: removeEventListener, then frees
// what the listener captured.
TEST(EventEmitterConcurrency, RemovalReturnsOnlyAfterTheListenerFinishedOnAnotherThread) {
    TestEmitter emitter;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto captured = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* capturedState = captured.get();
    const unsigned int id = emitter.addEventListener("tick", [&, capturedState](const std::string&, const TSAny&) {
        entered = true;
        spinUntil([&] { return release.load(); });
        capturedState->fetch_add(1);
        finished = true;
    });

    std::thread audio([&] { emitter.emitEvent("tick", TSAny()); });
    spinUntil([&] { return entered.load(); });

    std::atomic<bool> removalReturned{false};
    std::thread control([&] {
        EXPECT_TRUE(emitter.removeEventListener(id));
        removalReturned = true;
        EXPECT_TRUE(finished.load());
        captured.reset();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(removalReturned.load());
    release = true;
    control.join();
    audio.join();
    EXPECT_TRUE(removalReturned.load());
}

// audio thread: emit("tick") -> listener (blocked); control thread: detachEventListener returns at
// once, the Removal's wait returns only after the listener finished.
TEST(EventEmitterConcurrency, DetachingReturnsAtOnceAndLeavesTheWaitToTheRemoval) {
    TestEmitter emitter;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> emittingInside{false};
    const unsigned int id = emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        emittingInside = EventEmitter::isEmittingOnThisThread();
        entered = true;
        spinUntil([&] { return release.load(); });
        finished = true;
    });

    std::thread audio([&] { emitter.emitEvent("tick", TSAny()); });
    spinUntil([&] { return entered.load(); });
    EXPECT_FALSE(EventEmitter::isEmittingOnThisThread());

    const EventEmitter::Removal removal = emitter.detachEventListener(id);
    EXPECT_TRUE(static_cast<bool>(removal));
    EXPECT_FALSE(finished.load());
    EXPECT_FALSE(static_cast<bool>(emitter.detachEventListener(id)));
    emitter.emitEvent("tick", TSAny()); // no longer calls it, so does not block

    std::atomic<bool> waited{false};
    std::thread control([&] {
        removal.waitForRunningCalls();
        waited = true;
        EXPECT_TRUE(finished.load());
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waited.load());
    release = true;
    control.join();
    audio.join();
    EXPECT_TRUE(emittingInside.load());
}

// Two threads inside one listener; the first removes it: it waits for the other thread's call,
// never for its own.
TEST(EventEmitterConcurrency, SelfRemovalWaitsForOtherThreadsButNotForItsOwnCall) {
    TestEmitter emitter;
    std::atomic<int> inside{0};
    std::atomic<bool> otherFinished{false};
    std::atomic<bool> removedWhileOtherFinished{false};
    unsigned int id = 0;
    std::atomic<bool> idReady{false};
    id = emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        const int arrival = inside.fetch_add(1);
        spinUntil([&] { return inside.load() == 2 && idReady.load(); });
        if (arrival == 0) {
            const bool removed = emitter.removeEventListener(id);
            removedWhileOtherFinished = removed && otherFinished.load();
        } else {
            std::this_thread::sleep_for(20ms);
            otherFinished = true;
        }
    });
    idReady = true;
    std::thread first([&] { emitter.emitEvent("tick", TSAny()); });
    std::thread second([&] { emitter.emitEvent("tick", TSAny()); });
    first.join();
    second.join();
    EXPECT_TRUE(removedWhileOtherFinished.load());
}

// Two audio threads emit without pause while two control threads add and remove listeners whose
// captured state they free right after removal. Under ThreadSanitizer this shows the absence of
// data races; everywhere it shows that no removed listener touches freed state.
TEST(EventEmitterConcurrency, ListenersComeAndGoWhileTwoThreadsEmit) {
    TestEmitter emitter;
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    emitter.addEventListener("*", [&](const std::string&, const TSAny&) { delivered.fetch_add(1); });

    std::vector<std::thread> emitters;
    for (int t = 0; t < 2; ++t) {
        emitters.emplace_back([&, t] {
            const std::string name = t == 0 ? "tick" : "level";
            const TSAny data(t);
            while (!stop.load()) {
                emitter.emitEvent(name, data);
            }
        });
    }

    constexpr int rounds = 500;
    std::vector<std::thread> controls;
    for (int t = 0; t < 2; ++t) {
        controls.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                auto state = std::make_unique<std::atomic<int>>(0);
                std::atomic<int>* shared = state.get();
                const unsigned int id = emitter.addEventListener(
                    (round + t) % 2 == 0 ? "tick" : "*",
                    [shared](const std::string&, const TSAny& data) { shared->fetch_add(TSAny::convert<int>(data) + 1); });
                std::this_thread::yield();
                ASSERT_TRUE(emitter.removeEventListener(id));
                state.reset();
            }
        });
    }
    for (auto& control : controls) {
        control.join();
    }
    // Keep emitting until the wildcard listener has heard both threads a while.
    spinUntil([&] { return delivered.load() > 1000; });
    stop = true;
    for (auto& thread : emitters) {
        thread.join();
    }
    EXPECT_FALSE(emitter.removeEventListener(2));
}

} // namespace
} // namespace tessaron
