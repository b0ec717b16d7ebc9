#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include "support/DeadlockWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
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

// Two threads inside one listener; the first removes it: it does not wait there (it is inside
// an emission), and once its emission has ended the other thread's call has finished too.
TEST(EventEmitterConcurrency, SelfRemovalWaitsForOtherThreadsOnceItsEmissionHasEnded) {
    TestEmitter emitter;
    std::atomic<int> inside{0};
    std::atomic<bool> otherFinished{false};
    std::atomic<bool> removed{false};
    unsigned int id = 0;
    std::atomic<bool> idReady{false};
    thread_local bool removedHere = false;
    id = emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        const int arrival = inside.fetch_add(1);
        spinUntil([&] { return inside.load() == 2 && idReady.load(); });
        if (arrival == 0) {
            removed = emitter.removeEventListener(id);
            removedHere = true;
        } else {
            std::this_thread::sleep_for(20ms);
            otherFinished = true;
        }
    });
    idReady = true;
    std::atomic<int> removersSeeingOtherFinished{0};
    const auto emit = [&] {
        emitter.emitEvent("tick", TSAny());
        if (removedHere && otherFinished.load()) {
            removersSeeingOtherFinished.fetch_add(1);
        }
    };
    std::thread first(emit);
    std::thread second(emit);
    first.join();
    second.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(removersSeeingOtherFinished.load(), 1);
}

// thread 0: emit on emitter 0 -> listener 0 removes listener 1; thread 1: emit on emitter 1 ->
// listener 1 removes listener 0, both inside their listeners at once. Were a removal to wait
// there for the other thread's call, both threads would wait for each other for good.
TEST(EventEmitterConcurrency, TwoListenersOnTwoThreadsRemoveEachOtherWithoutWaitingForEachOther) {
    TestEmitter emitters[2];
    unsigned int ids[2] = {0, 0};
    std::atomic<int> arrived{0};
    std::atomic<bool> running[2] = {false, false};
    std::atomic<int> calls[2] = {0, 0};
    std::atomic<int> removals{0};
    for (int side = 0; side < 2; ++side) {
        ids[side] = emitters[side].addEventListener("tick", [&, side](const std::string&, const TSAny&) {
            running[side] = true;
            calls[side].fetch_add(1);
            arrived.fetch_add(1);
            spinUntil([&] { return arrived.load() >= 2; });
            if (emitters[1 - side].removeEventListener(ids[1 - side])) {
                removals.fetch_add(1);
            }
            std::this_thread::sleep_for(10ms); // the other removal returns while this call runs
            running[side] = false;
        });
    }
    bool otherRunningAfterEmission[2] = {true, true};
    test::expectReturns("two listeners removing each other", [&] {
        std::thread threads[2];
        for (int side = 0; side < 2; ++side) {
            threads[side] = std::thread([&, side] {
                emitters[side].emitEvent("tick", TSAny());
                // The removal's wait has run by now: the other listener runs nowhere.
                otherRunningAfterEmission[side] = running[1 - side].load();
                emitters[side].emitEvent("tick", TSAny());
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(removals.load(), 2);
    for (int side = 0; side < 2; ++side) {
        EXPECT_FALSE(otherRunningAfterEmission[side]) << side;
        EXPECT_EQ(calls[side].load(), 1) << side;
    }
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


// audio thread: emit("tick") -> listener 3 (blocked); control thread: takes listeners 3, 4, 6 and 8
// out, adds one, and makes many more changes, each of which frees what no emission can reach any
// more. Released, the emission goes on from the unlinked listener 3 to 5 and 7 and the "*" listener
// (what it walks through must still be there: AddressSanitizer), and never to the new one.
TEST(EventEmitterConcurrency, AnEmissionHeldInsideARemovedListenerGoesOnToTheListenersLeft) {
    TestEmitter emitter;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::vector<std::string> calls; // written by the audio thread only, read after it joined
    std::vector<unsigned int> ids;
    for (int i = 1; i <= 8; ++i) {
        ids.push_back(emitter.addEventListener("tick", [&, i](const std::string&, const TSAny&) {
            calls.push_back(std::to_string(i));
            if (i == 3) {
                entered = true;
                spinUntil([&] { return release.load(); });
            }
        }));
    }
    emitter.addEventListener("*", [&](const std::string&, const TSAny&) { calls.push_back("*"); });

    std::thread audio([&] { emitter.emitEvent("tick", TSAny()); });
    spinUntil([&] { return entered.load(); });
    const EventEmitter::Removal third = emitter.detachEventListener(ids[2]);
    for (const unsigned int id : {ids[3], ids[5], ids[7]}) {
        EXPECT_TRUE(emitter.removeEventListener(id));
    }
    emitter.addEventListener("tick", [&](const std::string&, const TSAny&) { calls.push_back("new"); });
    for (int i = 0; i < 100; ++i) {
        emitter.removeEventListener(emitter.addEventListener("other" + std::to_string(i % 3), [](const std::string&, const TSAny&) {}));
    }
    release = true;
    third.waitForRunningCalls();
    audio.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "2", "3", "5", "7", "*"}));
}

// One thread emits events of 16 names without pause while two control threads add batches of
// listeners under those names and take each batch out again in a shuffled order, freeing what a
// listener captured as soon as its removal returns. Listeners added first and kept, one per name,
// hear every emission of their name while the listeners after them, and those before the one kept
// on "e0", come and go; no removed listener runs once its removal has returned.
TEST(EventEmitterConcurrency, KeptListenersHearEveryEmissionWhileBatchesAroundThemComeAndGo) {
    constexpr int names = 16;
    TestEmitter emitter;
    std::vector<std::string> eventNames;
    for (int i = 0; i < names; ++i) {
        eventNames.push_back("e" + std::to_string(i));
    }
    std::vector<unsigned int> before;
    for (int i = 0; i < 50; ++i) {
        before.push_back(emitter.addEventListener("e0", [](const std::string&, const TSAny&) {}));
    }
    std::vector<std::atomic<long>> heard(names);
    for (int i = 0; i < names; ++i) {
        emitter.addEventListener(eventNames[i], [&heard, i](const std::string&, const TSAny&) { heard[i].fetch_add(1); });
    }

    std::atomic<bool> stop{false};
    std::vector<long> emitted(names, 0); // by the audio thread, read after it joined
    std::thread audio([&] {
        for (long round = 0; !stop.load(); ++round) {
            const int i = static_cast<int>(round % names);
            emitter.emitEvent(eventNames[i], TSAny(i));
            ++emitted[i];
        }
    });

    std::vector<std::thread> controls;
    for (int t = 0; t < 2; ++t) {
        controls.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned int>(t + 1));
            if (t == 0) {
                for (const unsigned int id : before) {
                    EXPECT_TRUE(emitter.removeEventListener(id));
                }
            }
            for (int batch = 0; batch < 20; ++batch) {
                std::vector<std::pair<unsigned int, std::unique_ptr<std::atomic<bool>>>> added;
                for (int i = 0; i < 200; ++i) {
                    auto removed = std::make_unique<std::atomic<bool>>(false);
                    std::atomic<bool>* removedFlag = removed.get();
                    const unsigned int id = emitter.addEventListener(
                        eventNames[random() % names],
                        [removedFlag](const std::string&, const TSAny&) { EXPECT_FALSE(removedFlag->load()); });
                    added.emplace_back(id, std::move(removed));
                }
                std::shuffle(added.begin(), added.end(), random);
                for (auto& [id, removed] : added) {
                    ASSERT_TRUE(emitter.removeEventListener(id));
                    removed->store(true);
                    removed.reset();
                }
            }
        });
    }
    for (auto& control : controls) {
        control.join();
    }
    stop = true;
    audio.join();
    for (int i = 0; i < names; ++i) {
        EXPECT_EQ(heard[i].load(), emitted[i]) << eventNames[i];
    }
}

} // namespace
} // namespace tessaron
