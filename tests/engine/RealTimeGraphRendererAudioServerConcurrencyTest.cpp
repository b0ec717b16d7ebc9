#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/ChildProcess.h"
#include "support/DeadlockWatchdog.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RemovalCounter.h"
#include "support/RunCommand.h"
#include "support/TemporaryDirectory.h"
#include "support/TestNodes.h"
#include "support/TestPrograms.h"
#include "support/TickingManualEngine.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Runs against the JACK server that the test script starts. A listener of the graph's timer,
// called on the stream's callback thread, destroys the engine that runs the stream: the callback
// must finish on a live engine, and the stream is closed and the engine deleted on another thread.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const realTimeGraphRendererAudioServerConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;
using test::errorOf;

// constant(0.5) -> split -> out, split -> timer(1 ms)
const char* const timedToneGraph = R"({"objectID": "timed",
    "nodes": [{"id": "tone", "type": "Test.Constant", "config": {"value": 0.5}},
              {"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
    "connections": [{"sourceNode": "tone", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "outputNode"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "timer"}]})";

TEST(RealTimeGraphRendererAudioServerConcurrency, AnEngineDestroyedFromItsOwnTimerIsClosedAndDeletedOffItsStreamThread) {
    test::installTestNodeFactory();
    test::RemovalCounter removals;
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Realtime")},
                                        {"objectID", TSAny("live")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(timedToneGraph))}})}})
                    .isSuccess());
    const auto found = TessaronObjectStore::getInstance().findObjectByID("live");
    ASSERT_TRUE(found.has_value());
    const TessaronObject* engine = *found;

    std::atomic<bool> ticked{false};
    // Written by the listener, read once the engine is deleted (ordered through the counter).
    std::thread::id streamThread;
    std::string destroyAnswer;
    int removalsInside = -1;
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.live.timed.timer", "tick", [&](const Event&) {
                    if (ticked.exchange(true)) {
                        return;
                    }
                    streamThread = std::this_thread::get_id();
                    destroyAnswer = errorOf(Tessaron::destroyEngine("live"));
                    removalsInside = removals.count(engine);
                }).isSuccess());
    ASSERT_EQ(errorOf(Tessaron::callAction("live", "start", {})), "<success>");

    ASSERT_TRUE(test::waitUntil([&] { return removals.count(engine) == 2; })) << "never deleted";
    EXPECT_EQ(destroyAnswer, "<success>");
    EXPECT_EQ(removalsInside, 1) << "not out of the store at once, or deleted inside the callback";
    EXPECT_NE(removals.lastRemovalThread(engine), streamThread);
    EXPECT_NE(removals.lastRemovalThread(engine), std::this_thread::get_id());
    EXPECT_EQ(errorOf(Tessaron::getValue("live", "isRunning")), "Could not find object with URI: live");
}

// A listener of the graph's timer stops the engine on its stream's callback thread, and the control
// thread starts it again each time: the stop answers at once and is carried out once the callback
// has returned (a stream is never closed from its own callback), taking turns with the starts,
// which may come while it is under way.
TEST(RealTimeGraphRendererAudioServerConcurrency, AnEngineStoppedFromItsOwnTimerStopsOffItsStreamThreadAndStartsAgain) {
    test::installTestNodeFactory();
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Realtime")},
                                        {"objectID", TSAny("looped")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(timedToneGraph))}})}})
                    .isSuccess());
    // One stop a run, so that none is left over for the next.
    std::atomic<bool> armed{false};
    std::atomic<unsigned int> stopsAsked{0};
    std::atomic<unsigned int> stopsRefused{0};
    const Result<unsigned int> listener = Tessaron::addEventListener("tessaron.looped.timed.timer", "tick", [&](const Event&) {
        if (!armed.exchange(false)) {
            return;
        }
        if (errorOf(Tessaron::callAction("looped", "stop", {})) != "<success>") {
            ++stopsRefused;
        }
        ++stopsAsked;
    });
    ASSERT_TRUE(listener.isSuccess());
    const auto isRunning = [] {
        const Result<TSAny> running = Tessaron::getValue("looped", "isRunning");
        return running.isSuccess() && TSAny::convert<bool>(running.value());
    };
    for (unsigned int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        armed = true;
        // Waits for the turn of the last run's stop, if it is still under way.
        ASSERT_EQ(errorOf(Tessaron::callAction("looped", "start", {})), "<success>");
        // Opening and closing a JACK client can take seconds on a loaded machine.
        EXPECT_TRUE(test::waitUntil([&] { return stopsAsked.load() == round + 1 && !isRunning(); }, 30s))
            << "not stopped by its own timer";
    }
    EXPECT_EQ(stopsRefused.load(), 0u);
    ASSERT_TRUE(Tessaron::removeEventListener("tessaron.looped.timed.timer", listener.value()).isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return !isRunning(); }));
    EXPECT_EQ(errorOf(Tessaron::callAction("looped", "start", {})), "<success>");
    EXPECT_TRUE(isRunning());
    EXPECT_EQ(errorOf(Tessaron::destroyEngine("looped")), "<success>");
}

// What a read of "outputDevices" or "inputDevices" answered: "list" for a list holding the
// server's "system" device, else the error's message (or what was wrong with the list).
std::string deviceAnswer(const std::string& engineID, const std::string& key) {
    const Result<TSAny> answer = Tessaron::getValue(engineID, key);
    if (answer.isError()) {
        return answer.error().message;
    }
    for (const TSAny& device : TSAny::convert<TSAnyVector>(answer.value())) {
        if (test::mapOf(device).get<std::string>("name") == "system") {
            return "list";
        }
    }
    return "a list without the server's device";
}

// Listeners of two Manual engines' Timers, on those engines' threads, read a Realtime engine's
// device lists at every block, while the control thread reads them too and starts and stops the
// engine. Enumerating opens a JACK client per device, and libjack can hang when one process opens
// clients on several threads at once. The listeners answer the last list (the engine listed the
// devices when it was made) without taking the listing's turn, so however fast the blocks come,
// the control thread's lists and starts all come through while they go on.
TEST(RealTimeGraphRendererAudioServerConcurrency, ListenersReadingDeviceListsAtEveryBlockLeaveTheControlThreadItsTurn) {
    test::installTestNodeFactory();
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Realtime")},
                                        {"objectID", TSAny("listed")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(timedToneGraph))}})}})
                    .isSuccess());
    constexpr unsigned int controlRounds = 4;
    test::TickingManualEngine engines[2] = {test::TickingManualEngine("tick0"), test::TickingManualEngine("tick1")};
    std::atomic<unsigned long> listenerLists{0};
    std::atomic<unsigned long> listenerOthers{0};
    std::string firstOther[2];
    std::vector<std::string> controlAnswers;
    std::string startAnswers;
    for (int side = 0; side < 2; ++side) {
        ASSERT_TRUE(Tessaron::addEventListener(engines[side].timerURI(), "tick", [&, side](const Event&) {
                        for (const char* key : {"outputDevices", "inputDevices"}) {
                            const std::string answer = deviceAnswer("listed", key);
                            if (answer == "list") {
                                listenerLists.fetch_add(1);
                            } else if (listenerOthers.fetch_add(1) == 0) {
                                firstOther[side] = answer;  // this side's thread only
                            }
                        }
                    }).isSuccess());
    }
    std::atomic<bool> controlDone{false};
    test::expectReturns("the control thread's lists beside listeners listing at every block", [&] {
        std::thread processors[2];
        for (int side = 0; side < 2; ++side) {
            processors[side] = std::thread([&, side] {
                while (!controlDone.load()) {
                    engines[side].processBlock();
                }
            });
        }
        for (unsigned int round = 0; round < controlRounds; ++round) {
            for (const char* key : {"outputDevices", "inputDevices"}) {
                controlAnswers.push_back(deviceAnswer("listed", key));
            }
            startAnswers += errorOf(Tessaron::callAction("listed", round % 2 == 0 ? "start" : "stop", {})) + ";";
        }
        controlDone = true;
        for (std::thread& processor : processors) {
            processor.join();
        }
    }, 60s);
    EXPECT_EQ(controlAnswers, std::vector<std::string>(2 * controlRounds, "list"));
    EXPECT_EQ(startAnswers, "<success>;<success>;<success>;<success>;");
    EXPECT_GT(listenerLists.load(), 0u) << "the listeners never listed beside the control thread";
    EXPECT_EQ(listenerOthers.load(), 0u) << firstOther[0] << firstOther[1];
    EXPECT_EQ(errorOf(Tessaron::destroyEngine("listed")), "<success>");
}

// A host program returns from main while the engine that its timer destroyed is still being closed
// and deleted (2,000 nodes): that ends before the statics it uses go (under ThreadSanitizer an
// overlap is reported and the run fails). See tests/programs/SelfDestroyingEngineHost.cpp.
TEST(RealTimeGraphRendererAudioServerConcurrency, AHostThatReturnsFromMainAtOnceStillHasTheEngineDeleted) {
    const test::TemporaryDirectory directory;
    const test::CommandResult run =
        test::runCommand({test::testProgramPath("SelfDestroyingEngineHost"), "Realtime", directory.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "removals of the engine by static destruction: 2\n");
}

// A host program returns from main while its engine's stream runs and a listener of the engine's
// Timer calls the facade on the stream's thread at every block: what those calls reach outlives
// the statics (under ThreadSanitizer an overlap is reported and the run fails). See
// tests/programs/LiveEngineAtExitHost.cpp.
TEST(RealTimeGraphRendererAudioServerConcurrency, AHostThatReturnsFromMainWithItsStreamRunningEndsClean) {
    const test::TemporaryDirectory directory;
    const test::CommandResult run =
        test::runCommand({test::testProgramPath("LiveEngineAtExitHost"), "Realtime", directory.path()});
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
} // namespace tessaron
