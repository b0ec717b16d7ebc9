#include "tessaron/sdk/Tessaron.h"

#include "tessaron/core/TSAnyVector.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/DeadlockWatchdog.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/Switchboard.h"
#include "support/TickingManualEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const auto* const tessaronConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// True once the condition holds; false when it still does not after the time given, so that a
// regression fails the test instead of hanging it.
template <typename Condition>
bool spinFor(Condition condition, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The "result" of a reply; throws for an error reply.
TSAny resultOf(const std::string& reply) { return TSAnyMap::jsonToMap(reply).at("result"); }

using test::Switchboard;

class TessaronConcurrencyTest : public ::testing::Test {
protected:
    std::string createEngine() { return engines.create(); }

    test::FacadeProbeEngines engines;
};

// audio thread: emit("tick") -> listener -> Tessaron::getValue;
// control thread: callAction("run") holds the control mutex -> Tessaron::removeEventListener(listener).
TEST_F(TessaronConcurrencyTest, AListenerCallsTheFacadeWhileAThreadHoldingTheControlMutexRemovesIt) {
    const std::string engineID = createEngine();
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engineID);
    std::atomic<bool> entered{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> removalReturned{false};
    std::atomic<bool> finished{false};
    std::string answer;
    bool nestedRemovalReturnedFirst = false;

    const unsigned int listenerID = Tessaron::addEventListener(engineID, "tick", [&](const Event&) {
                                        entered = true;
                                        spinFor([&] { return holding.load(); });
                                        const Result<TSAny> value = Tessaron::getValue(engineID, "objectID");
                                        answer = value.isSuccess() ? TSAny::convert<std::string>(value.value())
                                                                   : value.error().message;
                                        answered = true;
                                        nestedRemovalReturnedFirst = spinFor([&] { return removalReturned.load(); });
                                        finished = true;
                                    }).value();
    bool finishedWhenRemovalReturned = true;
    bool answeredWhileHeld = false;
    Switchboard board([&] {
        holding = true;
        answeredWhileHeld = spinFor([&] { return answered.load(); });
        EXPECT_TRUE(Tessaron::removeEventListener(engineID, listenerID).isSuccess());
        finishedWhenRemovalReturned = finished.load();
        removalReturned = true;
    });

    std::thread audio([&] { engine.emit("tick"); });
    ASSERT_TRUE(spinFor([&] { return entered.load(); }));
    bool finishedWhenCallReturned = false;
    std::thread control([&] {
        EXPECT_TRUE(Tessaron::callAction("switchboard", "run", {}).isSuccess());
        finishedWhenCallReturned = finished.load();
    });
    control.join();
    audio.join();

    EXPECT_TRUE(answeredWhileHeld);            // the listener's facade call did not wait for the mutex
    EXPECT_EQ(answer, engineID);
    EXPECT_TRUE(nestedRemovalReturnedFirst);   // the removal did not wait while holding the mutex
    EXPECT_FALSE(finishedWhenRemovalReturned);
    EXPECT_TRUE(finishedWhenCallReturned);     // the wait came once the mutex was released
}

// The cycle a wait under the control mutex would close: the control thread holds the mutex and
// removes a listener; the listener needs the host's lock; the host's thread holds that lock and
// waits for the mutex.
TEST_F(TessaronConcurrencyTest, RemovingAListenerWaitingForAHostLockDoesNotDeadlock) {
    const std::string engineID = createEngine();
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engineID);
    std::mutex hostLock;
    std::atomic<bool> entered{false};
    std::atomic<bool> hostHoldsLock{false};
    std::atomic<bool> gotHostLock{false};

    const unsigned int listenerID = Tessaron::addEventListener(engineID, "tick", [&](const Event&) {
                                        entered = true;
                                        spinFor([&] { return hostHoldsLock.load(); });
                                        if (spinFor([&] { return hostLock.try_lock(); })) {
                                            gotHostLock = true;
                                            hostLock.unlock();
                                        }
                                    }).value();
    std::thread host;
    Switchboard board([&] {
        host = std::thread([&] {
            std::lock_guard<std::mutex> lock(hostLock);
            hostHoldsLock = true;
            EXPECT_TRUE(Tessaron::getValue(engineID, "objectID").isSuccess()); // waits for the mutex
        });
        spinFor([&] { return hostHoldsLock.load(); });
        std::this_thread::sleep_for(20ms); // let the host thread reach the mutex
        EXPECT_TRUE(Tessaron::removeEventListener(engineID, listenerID).isSuccess());
    });

    std::thread audio([&] { engine.emit("tick"); });
    ASSERT_TRUE(spinFor([&] { return entered.load(); }));
    EXPECT_TRUE(Tessaron::callAction("switchboard", "run", {}).isSuccess());
    audio.join();
    host.join();
    EXPECT_TRUE(gotHostLock.load());
}

// One thread emits without pause (its listener calling the facade), while other threads add and
// remove facade listeners whose captured state they free right after removal, create and destroy
// JSON-RPC processors with per-object and global listeners while engines come and go, and swap a
// processor's event callback. Under ThreadSanitizer this shows the absence of data races; under
// AddressSanitizer that nothing touches freed state.
TEST_F(TessaronConcurrencyTest, ListenersProcessorsAndEnginesComeAndGoWhileAnEngineEmits) {
    const std::string engineID = createEngine();
    const std::string engineURI = "tessaron." + engineID;
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engineID);
    std::atomic<bool> stop{false};
    std::atomic<long> facadeAnswers{0};
    ASSERT_TRUE(Tessaron::addEventListener(engineID, "tick", [&](const Event&) {
                    if (Tessaron::getValue(engineID, "objectID").isSuccess()) {
                        facadeAnswers.fetch_add(1);
                    }
                }).isSuccess());

    std::thread emitter([&] {
        int sequence = 0;
        while (!stop.load()) {
            engine.emit(sequence % 3 == 0 ? "level" : "tick", TSAny(sequence));
            ++sequence;
        }
    });

    constexpr int rounds = 150;
    std::atomic<long> notified{0};
    std::thread processors([&] {
        for (int round = 0; round < rounds; ++round) {
            auto rpc = std::make_unique<TessaronJSONRPC>();
            rpc->setEventCallback([&](const std::string&) { notified.fetch_add(1); });
            const std::string added = rpc->processCommand(
                R"({"id":1,"method":"addEventListener","params":{"objectURI":")" + engineURI + R"(","eventName":"tick"}})");
            const unsigned int listenerID = TSAny::convert<unsigned int>(resultOf(added));
            if (round == 0) {
                // A loaded machine may not schedule the emitter while a short-lived processor
                // listens: wait for one notification once, so the final check does not hang on luck.
                EXPECT_TRUE(spinFor([&] { return notified.load() > 0; }));
            }
            if (round % 2 == 0) {
                rpc->processCommand(R"({"id":2,"method":"addEventListener","params":{"objectURI":"*","eventName":"*"}})");
            }
            const std::string created = TSAny::convert<std::string>(resultOf(
                rpc->processCommand(R"({"id":3,"method":"createEngine","params":{"config":{"type":"Probe"}}})")));
            rpc->processCommand(R"({"id":4,"method":"callAction","params":{"objectURI":"tessaron",)"
                                R"("actionName":"destroyEngine","params":{"engineID":")" +
                                created + R"("}}})");
            if (round % 3 == 0) {
                const std::string removed = rpc->processCommand(
                    R"({"id":5,"method":"removeEventListener","params":{"objectID":")" + engineID +
                    R"(","listenerID":)" + std::to_string(listenerID) + "}}");
                EXPECT_EQ(resultOf(removed).type(), TSAnyType::None);
            }
            rpc.reset();
        }
    });

    std::thread host([&] {
        for (int round = 0; round < rounds; ++round) {
            auto state = std::make_unique<std::atomic<long>>(0);
            std::atomic<long>* shared = state.get();
            const bool global = round % 4 == 0;
            const Result<unsigned int> added = Tessaron::addEventListener(
                global ? "*" : engineURI, global ? "*" : "tick", [shared](const Event&) { shared->fetch_add(1); });
            ASSERT_TRUE(added.isSuccess());
            std::this_thread::yield();
            ASSERT_TRUE(Tessaron::removeEventListener(global ? "*" : engineURI, added.value()).isSuccess());
            state.reset();
        }
    });

    TessaronJSONRPC steady;
    std::atomic<long> steadyNotified{0};
    steady.processCommand(
        R"({"id":1,"method":"addEventListener","params":{"objectID":")" + engineID + R"(","eventName":"level"}})");
    std::thread swapper([&] {
        for (int round = 0; round < rounds * 4; ++round) {
            if (round % 5 == 4) {
                steady.clearEventCallback();
            } else {
                steady.setEventCallback([&steadyNotified](const std::string&) { steadyNotified.fetch_add(1); });
            }
            std::this_thread::yield();
        }
        steady.setEventCallback([&steadyNotified](const std::string&) { steadyNotified.fetch_add(1); });
    });

    processors.join();
    host.join();
    swapper.join();
    EXPECT_TRUE(spinFor([&] { return steadyNotified.load() > 0 && facadeAnswers.load() > 0; }));
    stop = true;
    emitter.join();
    EXPECT_GT(notified.load(), 0);
}

// thread 0: blocks of engine 0 -> its Timer's "tick" -> callback 0 removes callback 1; thread 1:
// the same the other way round, both inside their callbacks at once. Were a removal to wait there
// for the other thread's call (at the end of its facade call, still inside the emission), both
// threads would wait for each other for good.
TEST_F(TessaronConcurrencyTest, TwoCallbacksOnTwoEnginesBlocksRemoveEachOtherWithoutWaitingForEachOther) {
    test::TickingManualEngine engines[2] = {test::TickingManualEngine("ticking0"), test::TickingManualEngine("ticking1")};
    unsigned int ids[2] = {0, 0};
    std::atomic<int> arrived{0};
    std::atomic<bool> running[2] = {false, false};
    std::atomic<int> calls[2] = {0, 0};
    std::atomic<int> removals{0};
    for (int side = 0; side < 2; ++side) {
        const Result<unsigned int> added = Tessaron::addEventListener(engines[side].timerURI(), "tick", [&, side](const Event&) {
            running[side] = true;
            calls[side].fetch_add(1);
            arrived.fetch_add(1);
            spinFor([&] { return arrived.load() >= 2; }, 20000ms);
            if (Tessaron::removeEventListener(engines[1 - side].timerURI(), ids[1 - side]).isSuccess()) {
                removals.fetch_add(1);
            }
            std::this_thread::sleep_for(10ms); // the other removal returns while this call runs
            running[side] = false;
        });
        ASSERT_TRUE(added.isSuccess());
        ids[side] = added.value();
    }
    bool otherRunningAfterBlock[2] = {true, true};
    test::expectReturns("two callbacks removing each other", [&] {
        std::thread threads[2];
        for (int side = 0; side < 2; ++side) {
            threads[side] = std::thread([&, side] {
                while (calls[side].load() == 0 && engines[side].processBlock()) {
                }
                // The removal's wait has run by now: the other callback runs nowhere.
                otherRunningAfterBlock[side] = running[1 - side].load();
                for (int block = 0; block < 10; ++block) {
                    engines[side].processBlock();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(removals.load(), 2);
    for (int side = 0; side < 2; ++side) {
        EXPECT_FALSE(otherRunningAfterBlock[side]) << side;
        EXPECT_EQ(calls[side].load(), 1) << side;
    }
}

// A listener inside an engine's block (which only tries the control mutex) and the control thread
// create engine "dup" at the same moment, round after round: exactly one of them gets the ID, and
// "engines" lists it once.
TEST_F(TessaronConcurrencyTest, OfTwoCreationsOfOneEngineIDAtOnceExactlyOneSucceeds) {
    test::TickingManualEngine ticking("dupTicking");
    // Its graph takes a while to build: the time between the ID's check and the engine's entry.
    const TSAnyMap graph(R"({"nodes": [{"id": "a", "type": "Tessaron.Gain"}, {"id": "b", "type": "Tessaron.Gain"},
        {"id": "c", "type": "Tessaron.Timer"}, {"id": "d", "type": "Tessaron.Counter"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "a"},
                        {"sourceNode": "a", "destinationNode": "b"},
                        {"sourceNode": "b", "destinationNode": "outputNode"}]})");
    const TSAnyMap dup{{"type", TSAny("Manual")}, {"objectID", TSAny("dup")},
                       {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}};
    constexpr int rounds = 200;
    std::atomic<int> round{-1};
    std::atomic<int> arrived{0};
    std::atomic<int> listenerRound{-1};
    std::atomic<bool> listenerCreated{false};
    const Result<unsigned int> listener = Tessaron::addEventListener(ticking.timerURI(), "tick", [&](const Event&) {
        const int current = round.load();
        if (current < 0 || listenerRound.load() == current) {
            return;
        }
        arrived.fetch_add(1);
        spinFor([&] { return arrived.load() >= 2 * (current + 1); }, 20000ms);
        listenerCreated = Tessaron::createEngine(dup).isSuccess();
        listenerRound = current;
    });
    ASSERT_TRUE(listener.isSuccess());
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load() && ticking.processBlock()) {
        }
    });
    int both = 0;
    int neither = 0;
    int listedOtherThanOnce = 0;
    int played = 0;
    for (int current = 0; current < rounds; ++current) {
        round = current;
        arrived.fetch_add(1);
        if (!spinFor([&] { return arrived.load() >= 2 * (current + 1); }, 20000ms)) {
            break;
        }
        const bool controlCreated = Tessaron::createEngine(dup).isSuccess();
        if (!spinFor([&] { return listenerRound.load() == current; }, 20000ms)) {
            break;
        }
        ++played;
        both += controlCreated && listenerCreated.load() ? 1 : 0;
        neither += !controlCreated && !listenerCreated.load() ? 1 : 0;
        const Result<TSAny> engines = Tessaron::getValue("tessaron", "engines");
        ASSERT_TRUE(engines.isSuccess());
        int listed = 0;
        for (const TSAny& id : TSAny::convert<TSAnyVector>(engines.value())) {
            listed += TSAny::convert<std::string>(id) == "dup" ? 1 : 0;
        }
        listedOtherThanOnce += listed != 1 ? 1 : 0;
        for (int destroyed = 0; destroyed < 3 && Tessaron::destroyEngine("dup").isSuccess(); ++destroyed) {
        }
    }
    stop = true;
    audio.join();
    ASSERT_TRUE(Tessaron::removeEventListener(ticking.timerURI(), listener.value()).isSuccess());
    std::fprintf(stderr, "%d rounds: both created %d, neither %d, listed other than once %d\n", played, both, neither,
                 listedOtherThanOnce);
    EXPECT_EQ(played, rounds);
    EXPECT_EQ(both, 0);
    EXPECT_EQ(neither, 0);
    EXPECT_EQ(listedOtherThanOnce, 0);
}

} // namespace
} // namespace tessaron
