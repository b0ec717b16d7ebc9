#include "tessaron/sdk/TessaronJSONRPC.h"

#include "tessaron/core/Event.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/ChildProcess.h"
#include "support/DeadlockWatchdog.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/Switchboard.h"
#include "support/TickingManualEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using test::Switchboard;

[[maybe_unused]] const auto* const tessaronJSONRPCConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

std::string listenTo(const std::string& target, const std::string& eventName) {
    return R"({"id":1,"method":"addEventListener","params":{"objectURI":")" + target + R"(","eventName":")" +
           eventName + R"("}})";
}

std::string emitThrough(const std::string& engineID, const std::string& eventName) {
    return R"({"id":1,"method":"callAction","params":{"objectID":")" + engineID +
           R"(","actionName":"emit","params":{"eventName":")" + eventName + R"("}}})";
}

constexpr char answeredNull[] = R"({"id":1,"jsonrpc":"2.0","result":null})";

std::string removeListener(const std::string& target, unsigned int listenerID) {
    return R"({"id":1,"method":"removeEventListener","params":{"objectURI":")" + target + R"(","listenerID":)" +
           std::to_string(listenerID) + "}}";
}

// The listener ID a reply to "addEventListener" answers; 0 for any other reply.
unsigned int listenerIDOf(const std::string& reply) {
    const TSAnyMap map = TSAnyMap::jsonToMap(reply);
    const TSAny* result = map.find("result");
    return result != nullptr && result->type() != TSAnyType::None ? TSAny::convert<unsigned int>(*result) : 0;
}

using test::expectReturns;

// A processor whose event callback calls the facade, as a client's callback may: it needs the
// control mutex on the notification thread.
class CallingBack {
public:
    explicit CallingBack(TessaronJSONRPC& rpc, std::string engineID) : engineID(std::move(engineID)) {
        rpc.setEventCallback([this](const std::string&) {
            entered = true;
            if (Tessaron::getValue(this->engineID, "objectID").isSuccess()) {
                answered.fetch_add(1);
            }
        });
    }

    const std::string engineID;
    std::atomic<bool> entered{false};
    std::atomic<int> answered{0};
};

class TessaronJSONRPCConcurrencyTest : public ::testing::Test {
protected:
    test::FacadeProbeEngines engines;
};

// The command raises an event; the notification thread's callback then waits for the control
// mutex that the command's caller holds, so the command cannot wait for that event.
TEST_F(TessaronJSONRPCConcurrencyTest, ACommandWhoseCallerHoldsTheControlLockReturnsBeforeItsEvents) {
    const std::string engineID = engines.create();
    TessaronJSONRPC rpc;
    CallingBack client(rpc, engineID);
    ASSERT_EQ(rpc.processCommand(listenTo(engineID, "tick")), R"({"id":1,"jsonrpc":"2.0","result":1})");

    std::string reply;
    Switchboard board([&] { reply = rpc.processCommand(emitThrough(engineID, "tick")); });
    ASSERT_TRUE(Tessaron::addEventListener(engineID, "go", [&](const Event&) {
                    reply = rpc.processCommand(emitThrough(engineID, "tick"));
                }).isSuccess());
    const struct {
        const char* caller;
        std::function<Result<TSAny>()> call;
    } cases[] = {
        {"a host object's action", [] { return Tessaron::callAction("switchboard", "run", {}); }},
        {"a host listener of an event raised inside a facade call",
         [&] { return Tessaron::callAction(engineID, "emit", {{"eventName", TSAny("go")}}); }},
    };
    int events = 0;
    for (const auto& command : cases) {
        reply.clear();
        expectReturns(command.caller, [&] { EXPECT_TRUE(command.call().isSuccess()) << command.caller; });
        EXPECT_EQ(reply, answeredNull) << command.caller;
        ++events;
        EXPECT_TRUE(test::waitUntil([&] { return client.answered.load() == events; }, 20s)) << command.caller;
    }
    // Outside any facade call, the reply follows the events the command raised.
    EXPECT_EQ(rpc.processCommand(emitThrough(engineID, "tick")), answeredNull);
    EXPECT_EQ(client.answered.load(), events + 1);
}

// The notification thread is in the callback, waiting for the control mutex that the destroying
// thread holds: it is joined once that thread has released it.
TEST_F(TessaronJSONRPCConcurrencyTest, AProcessorDestroyedWhileItsCallerHoldsTheControlLockStopsAfterwards) {
    const std::string engineID = engines.create();
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engineID);
    auto rpc = std::make_unique<TessaronJSONRPC>();
    CallingBack client(*rpc, engineID);
    rpc->processCommand(listenTo(engineID, "tick"));

    int answeredWhenDestroyed = -1;
    Switchboard board([&] {
        engine.emit("tick");
        ASSERT_TRUE(test::waitUntil([&] { return client.entered.load(); }, 20s));
        std::this_thread::sleep_for(20ms); // let the callback reach the mutex
        rpc.reset();
        answeredWhenDestroyed = client.answered.load();
    });
    expectReturns("destroying a processor inside a host object's action",
                  [] { EXPECT_TRUE(Tessaron::callAction("switchboard", "run", {}).isSuccess()); });
    EXPECT_EQ(answeredWhenDestroyed, 0);
    // The thread was joined before the facade call returned.
    EXPECT_EQ(client.answered.load(), 1);
}

// The callback runs on the processor's own thread, which cannot join itself: it lets go of the
// thread, which ends on its own and frees what it used (here, the callback's capture).
TEST_F(TessaronJSONRPCConcurrencyTest, AProcessorDeletedFromItsOwnEventCallbackEndsItsThread) {
    const std::string engineID = engines.create();
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engineID);
    std::unique_ptr<TessaronJSONRPC> owner;
    Switchboard board([&] { owner.reset(); });
    const struct {
        const char* how;
        std::function<void()> deleteOwner;
    } cases[] = {
        {"directly", [&] { owner.reset(); }},
        {"inside a facade call", [] { EXPECT_TRUE(Tessaron::callAction("switchboard", "run", {}).isSuccess()); }},
    };
    for (const auto& deletion : cases) {
        owner = std::make_unique<TessaronJSONRPC>();
        auto capture = std::make_shared<int>(0);
        const std::weak_ptr<int> captured = capture;
        std::atomic<bool> deleted{false};
        owner->setEventCallback([&, capture](const std::string&) {
            deletion.deleteOwner();
            deleted = true;
        });
        capture.reset();
        owner->processCommand(listenTo(engineID, "tick"));
        owner->processCommand(listenTo("*", "*"));

        engine.emit("tick");
        ASSERT_TRUE(test::waitUntil([&] { return deleted.load(); }, 20s)) << deletion.how;
        EXPECT_TRUE(test::waitUntil([&] { return captured.expired(); }, 20s)) << deletion.how;
        EXPECT_EQ(owner, nullptr);
        engine.emit("tick"); // reaches no listener of the deleted processor
    }
}

// The callback answering an event that a command raised runs while that command waits for it, and
// deletes the processor there: the deletion completes, and the command, which may touch nothing of
// the processor any more, returns its reply. A second listener ("*" "*") leaves a second event
// that the stopped thread never sends.
TEST_F(TessaronJSONRPCConcurrencyTest, AProcessorDeletedFromItsCallbackWhileItsCommandWaitsStillAnswersIt) {
    const std::string engineID = engines.create();
    const struct {
        const char* listeners;
        std::vector<std::string> commands;
    } cases[] = {
        {"one listener", {listenTo(engineID, "tick")}},
        {"a second '*' '*' listener", {listenTo(engineID, "tick"), listenTo("*", "*")}},
    };
    for (const auto& setup : cases) {
        auto owner = std::make_unique<TessaronJSONRPC>();
        TessaronJSONRPC* rpc = owner.get();
        auto capture = std::make_shared<int>(0);
        const std::weak_ptr<int> captured = capture;
        rpc->setEventCallback([&owner, capture](const std::string&) { owner.reset(); });
        capture.reset();
        for (const std::string& command : setup.commands) {
            EXPECT_EQ(rpc->processCommand(command).find("error"), std::string::npos) << setup.listeners;
        }

        std::string reply;
        expectReturns(setup.listeners, [&] { reply = rpc->processCommand(emitThrough(engineID, "tick")); });
        EXPECT_EQ(reply, answeredNull) << setup.listeners;
        EXPECT_EQ(owner, nullptr) << setup.listeners;
        EXPECT_TRUE(test::waitUntil([&] { return captured.expired(); }, 20s)) << setup.listeners;
    }
}

// A host listener runs a command inside an emission while another thread, inside a facade call,
// destroys the emitting engine: the destruction holds the control lock and waits for that
// emission, and the processor's callback waits for the lock. The command must not wait for its
// events there: inside a Manual engine's block, or in an emission on a host thread.
TEST_F(TessaronJSONRPCConcurrencyTest, ACommandInsideAnEmissionReturnsBeforeItsEvents) {
    const std::string probeID = engines.create();
    TessaronJSONRPC rpc;
    CallingBack client(rpc, probeID);
    ASSERT_EQ(rpc.processCommand(listenTo(probeID, "tick")), R"({"id":1,"jsonrpc":"2.0","result":1})");

    const std::string manualTimer = "tessaron.blocking.timed.timer";
    const std::string emittingProbe = engines.create();
    const struct {
        const char* emission;
        std::string engineID;
        std::string target;
        std::string eventName;
        std::function<void()> emit;
    } cases[] = {
        {"a Manual engine's block", "blocking", manualTimer, "tick",
         [] {
             std::vector<float> samples(256, 0.25f);
             const TSAnyMap params{{"numChannels", TSAny(1u)},
                                   {"numFrames", TSAny(256u)},
                                   {"sampleRate", TSAny(48000u)},
                                   {"inputBuffer", TSAny(samples.data())}};
             // Until the engine is gone; bounded in case it never goes.
             for (int block = 0; block < 2000 && Tessaron::callAction("blocking", "process", params).isSuccess(); ++block) {
             }
         }},
        {"an emission on a host thread", emittingProbe, emittingProbe, "go",
         [&] { test::FacadeProbeEngines::get(emittingProbe).emit("go"); }},
    };
    const TSAnyMap timedGraph(R"({"objectID": "timed",
        "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})");
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("blocking")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(timedGraph)}})}})
                    .isSuccess());
    int events = 0;
    for (const auto& setup : cases) {
        std::atomic<bool> entered{false};
        std::atomic<bool> holding{false};
        std::string reply;
        ASSERT_TRUE(Tessaron::addEventListener(setup.target, setup.eventName, [&](const Event&) {
                        if (entered.exchange(true)) {
                            return;
                        }
                        // From here until the emission ends, the destroying thread holds the lock.
                        test::waitUntil([&] { return holding.load(); }, 20s);
                        reply = rpc.processCommand(emitThrough(probeID, "tick"));
                    }).isSuccess());
        Switchboard board([&] {
            holding = true;
            EXPECT_TRUE(Tessaron::destroyEngine(setup.engineID).isSuccess());
        });
        std::thread emitting(setup.emit);
        ASSERT_TRUE(test::waitUntil([&] { return entered.load(); }, 20s)) << setup.emission;
        expectReturns(setup.emission, [] { EXPECT_TRUE(Tessaron::callAction("switchboard", "run", {}).isSuccess()); });
        emitting.join();
        EXPECT_EQ(reply, answeredNull) << setup.emission;
        ++events;
        EXPECT_TRUE(test::waitUntil([&] { return client.answered.load() == events; }, 20s)) << setup.emission;
    }
}

// One processor used by two threads: one adds the first listener, which starts the notification
// thread, while the other runs commands that look for that thread once they end.
TEST_F(TessaronJSONRPCConcurrencyTest, TwoThreadsShareOneProcessorWhileItsFirstListenerIsAdded) {
    const std::string engineID = engines.create();
    for (int round = 0; round < 20; ++round) {
        TessaronJSONRPC shared;
        shared.setEventCallback([](const std::string&) {});
        std::atomic<bool> go{false};
        std::thread listening([&] {
            while (!go.load()) {
            }
            EXPECT_EQ(shared.processCommand(listenTo(engineID, "tick")).find("error"), std::string::npos);
        });
        std::thread asking([&] {
            go = true;
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(shared.processCommand(emitThrough(engineID, "tick")), answeredNull);
            }
        });
        listening.join();
        asking.join();
    }
}

// thread 1: blocks of a Manual engine -> its Timer's "tick" -> host listener -> processCommand
// (addEventListener, then removeEventListener of the ID answered); thread 2: the same pair on the
// same processor. Inside the emission the command runs without the control mutex while another
// thread holds it, so the processor's records and its queue and thread, made with its first
// listener, guard themselves. Under ThreadSanitizer this shows the absence of data races.
TEST_F(TessaronJSONRPCConcurrencyTest, AHostListenersCommandsRunBesideAnotherThreadsOnOneProcessor) {
    const std::string probeID = engines.create();
    test::TickingManualEngine ticking("ticking");
    for (int round = 0; round < 4; ++round) {
        TessaronJSONRPC rpc; // a new one each round: its first listener makes its queue and thread
        rpc.setEventCallback([](const std::string&) {});
        std::atomic<int> failures{0};
        const auto addAndRemove = [&] {
            const unsigned int listenerID = listenerIDOf(rpc.processCommand(listenTo(probeID, "tick")));
            if (listenerID == 0 || rpc.processCommand(removeListener(probeID, listenerID)) != answeredNull) {
                failures.fetch_add(1);
            }
        };
        std::atomic<int> pairsInside{0};
        const Result<unsigned int> hostListener = Tessaron::addEventListener(ticking.timerURI(), "tick", [&](const Event&) {
            addAndRemove();
            pairsInside.fetch_add(1);
        });
        ASSERT_TRUE(hostListener.isSuccess());
        int pairsOutside = 0;
        std::thread other([&] {
            for (; pairsOutside < 300; ++pairsOutside) {
                addAndRemove();
            }
        });
        for (int block = 0; block < 300; ++block) {
            ASSERT_TRUE(ticking.processBlock());
        }
        other.join();
        EXPECT_TRUE(Tessaron::removeEventListener(ticking.timerURI(), hostListener.value()).isSuccess());
        EXPECT_EQ(failures.load(), 0) << round;
        EXPECT_EQ(pairsInside.load(), 300) << round;
    }
}

// thread 1: blocks of a Manual engine -> its Timer's "tick" -> host listener destroys a processor;
// thread 2: inside a facade call (holding the control mutex) destroys that engine, which waits for
// the block; the processor's notification thread: its callback calls the facade and waits for the
// control mutex. Joining that thread inside the block would close the circle.
TEST_F(TessaronJSONRPCConcurrencyTest, AProcessorDestroyedInsideABlockDoesNotJoinItsThreadThere) {
    const std::string probeID = engines.create();
    test::TickingManualEngine ticking("doomed");
    auto owner = std::make_unique<TessaronJSONRPC>();
    CallingBack client(*owner, probeID);
    ASSERT_EQ(owner->processCommand(listenTo(probeID, "tick")), R"({"id":1,"jsonrpc":"2.0","result":1})");
    std::atomic<bool> armed{false};
    std::atomic<bool> insideBlock{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> destroyed{false};
    ASSERT_TRUE(Tessaron::addEventListener(ticking.timerURI(), "tick", [&](const Event&) {
                    if (!armed.load() || insideBlock.exchange(true)) {
                        return;
                    }
                    test::waitUntil([&] { return holding.load(); }, 20s);
                    owner.reset();
                    destroyed = true;
                }).isSuccess());
    Switchboard board([&] {
        test::FacadeProbeEngines::get(probeID).emit("tick");
        ASSERT_TRUE(test::waitUntil([&] { return client.entered.load(); }, 20s));
        std::this_thread::sleep_for(20ms); // let the callback reach the mutex
        armed = true;
        ASSERT_TRUE(test::waitUntil([&] { return insideBlock.load(); }, 20s));
        // From here the block's listener destroys the processor, and this waits for that block.
        holding = true;
        EXPECT_TRUE(Tessaron::destroyEngine(ticking.getID()).isSuccess());
    });
    std::atomic<bool> stop{false};
    std::thread blocks([&] {
        while (!stop.load() && ticking.processBlock()) {
        }
    });
    expectReturns("destroying a processor inside a block",
                  [] { EXPECT_TRUE(Tessaron::callAction("switchboard", "run", {}).isSuccess()); });
    stop = true;
    blocks.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(owner, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return client.answered.load() == 1; }, 20s));
}

// Each processor's event callback runs a command on the other, which raises the event that the
// other forwards: a command waiting there for its events would wait for the other's notification
// thread, itself in its callback waiting for this one. 400 commands each way, one at a time.
TEST_F(TessaronJSONRPCConcurrencyTest, TwoProcessorsWhoseCallbacksCommandEachOtherDoNotWaitForEachOther) {
    const std::string probeID = engines.create();
    constexpr int commandsEachWay = 400;
    const std::string eventNames[2] = {"a", "b"};
    TessaronJSONRPC processors[2];
    std::atomic<int> sent[2] = {0, 0};
    std::atomic<int> failures{0};
    for (int side = 0; side < 2; ++side) {
        ASSERT_NE(listenerIDOf(processors[side].processCommand(listenTo(probeID, eventNames[side]))), 0u);
        processors[side].setEventCallback([&, side](const std::string&) {
            if (sent[side].load() == commandsEachWay) {
                return;
            }
            sent[side].fetch_add(1);
            if (processors[1 - side].processCommand(emitThrough(probeID, eventNames[1 - side])) != answeredNull) {
                failures.fetch_add(1);
            }
        });
    }
    test::FacadeProbeEngines::get(probeID).emit(eventNames[0]);
    if (!test::waitUntil([&] { return sent[0].load() == commandsEachWay && sent[1].load() == commandsEachWay; }, 60s)) {
        ADD_FAILURE() << "deadlocked after " << sent[0].load() << " and " << sent[1].load() << " of "
                      << commandsEachWay << " commands each way";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace tessaron
