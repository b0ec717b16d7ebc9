#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/AudioMessages.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RampWav.h"
#include "support/RemovalCounter.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"
#include "support/TestNodes.h"
#include "support/TestPrograms.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Engines destroyed while one of their blocks runs: by a listener of their own timer inside the
// block, or by another thread. The block must finish on a live engine, and the engine is stopped
// and deleted elsewhere: never on the thread of its own stream or server. Also, a host's block
// through the facade never waits for another thread's control call.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const engineDestroyedFromItsOwnBlockConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::HostBlock;
using test::HostLayout;

// in -> split -> out, split -> timer(1 ms)
const char* const timedPassthroughGraph = R"({"objectID": "timed",
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "outputNode"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "timer"}]})";
// in -> timer(1 ms)
const char* const timedSinkGraph = R"({"objectID": "timed",
    "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";

TessaronObject* stored(const std::string& id) {
    const auto found = TessaronObjectStore::getInstance().findObjectByID(id);
    return found ? *found : nullptr;
}

class EngineDestroyedFromItsOwnBlock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    // Creates the engine and makes its timer's first tick destroy it through the facade.
    TessaronObject* createSelfDestroyingEngine(const char* type, const std::string& id, TSAnyMap configuration) {
        const Result<std::string> created = Tessaron::createEngine(
            {{"type", TSAny(type)}, {"objectID", TSAny(id)}, {"configuration", TSAny(configuration)}});
        EXPECT_TRUE(created.isSuccess()) << (created.isError() ? created.error().message : "");
        TessaronObject* engine = stored(id);
        const Result<unsigned int> listener =
            Tessaron::addEventListener("tessaron." + id + ".timed.timer", "tick", [this, id, engine](const Event&) {
                if (ticked.exchange(true)) {
                    return;
                }
                blockThread = std::this_thread::get_id();
                destroyAnswer = errorOf(Tessaron::destroyEngine(id));
                removalsInside = removals.count(engine);
            });
        EXPECT_TRUE(listener.isSuccess());
        return engine;
    }

    // Once the engine is deleted: it was out of the store inside the block and deleted after it.
    void expectDeletedAfterTheBlock(const TessaronObject* engine) {
        ASSERT_TRUE(test::waitUntil([&] { return removals.count(engine) == 2; })) << "never deleted";
        EXPECT_EQ(destroyAnswer, "<success>");
        EXPECT_EQ(removalsInside, 1) << "not out of the store at once, or deleted inside the block";
    }

    test::RemovalCounter removals;
    std::atomic<bool> ticked{false};
    // Written by the listener, read once the engine is deleted.
    std::thread::id blockThread;
    std::string destroyAnswer;
    int removalsInside = -1;
};

TEST_F(EngineDestroyedFromItsOwnBlock, AManualEngineIsDeletedOffTheHostsAudioThreadOnceItsBlockEnds) {
    TessaronObject* engine = createSelfDestroyingEngine(
        "Manual", "desk", TSAnyMap{{"graph", TSAny(TSAnyMap(timedPassthroughGraph))}});
    std::vector<std::string> answers;
    std::thread audio([&] {
        HostBlock input(HostLayout::Planar, 2, 256);
        input.fillRamps(1.0f);
        HostBlock output(HostLayout::Planar, 2, 256);
        // Blocks until the facade no longer finds the engine; bounded in case it never goes.
        for (int block = 0; block < 2000; ++block) {
            output.fill(-1.0f);
            const Result<TSAny> answer = Tessaron::callAction("desk", "process", test::blockParameters(&input, &output));
            answers.push_back(errorOf(answer));
            if (answer.isError()) {
                return;
            }
            if (!output.equals(input)) {
                answers.push_back("the block did not pass the input through");
            }
        }
    });
    audio.join();
    expectDeletedAfterTheBlock(engine);
    EXPECT_NE(removals.lastRemovalThread(engine), blockThread);
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2], "<success>") << "the destroying block did not finish";
    EXPECT_EQ(answers.back(), "Could not find object with URI: desk");
}

TEST_F(EngineDestroyedFromItsOwnBlock, AnOfflineRendererOutlivesTheRenderItsTimerDestroyedItIn) {
    const test::TemporaryDirectory directory;
    const std::string inputPath = directory.file("input.wav");
    test::writeRampWav(inputPath, 1, 4800, 48000);  // 0.1 s: ten blocks of 10 ms
    const TSAnyMap inputFile{{"filePath", TSAny(inputPath)}, {"numberOfChannels", TSAny(1)}};
    TessaronObject* engine = createSelfDestroyingEngine(
        "Offline", "render",
        TSAnyMap{{"inputFiles", TSAny(TSAnyVector{TSAny(inputFile)})}, {"graph", TSAny(TSAnyMap(timedSinkGraph))}});
    // On the host's own pointer, with no facade call around the render, which stops at its next
    // block.
    EXPECT_EQ(errorOf(engine->callAction("process", {})), "The render was stopped: its engine was destroyed.");
    EXPECT_EQ(removals.count(engine), 2) << "not deleted once the render returned";
    expectDeletedAfterTheBlock(engine);
}

TEST_F(EngineDestroyedFromItsOwnBlock, AWebSocketEngineIsStoppedAndDeletedOffItsIoThread) {
    TessaronObject* engine = createSelfDestroyingEngine(
        "WebSocket", "served", TSAnyMap{{"port", TSAny(0)}, {"graph", TSAny(TSAnyMap(timedPassthroughGraph))}});
    ASSERT_EQ(errorOf(Tessaron::callAction("served", "start", {})), "<success>");
    const int port = static_cast<int>(TSAny::convert<unsigned int>(Tessaron::getValue("served", "port").value()));
    const std::unique_ptr<test::RawTcpClient> client = test::openRawWebSocket(port);
    // 480 frames at 16000 Hz: 30 ms, many timer intervals.
    ASSERT_TRUE(test::sendAudio(*client, std::vector<float>(480, 0.25f)));
    expectDeletedAfterTheBlock(engine);
    EXPECT_NE(removals.lastRemovalThread(engine), blockThread);
    EXPECT_NE(removals.lastRemovalThread(engine), std::this_thread::get_id());
}

// A host program that ends while the deletion its engine's block handed off still runs (2,000
// nodes): see tests/programs/SelfDestroyingEngineHost.cpp. The deletion must end before the statics
// it uses go (the store, whose delegates the program's own static counts with); under
// ThreadSanitizer a deletion that overlaps their destruction is reported, and the run fails.
test::CommandResult runSelfDestroyingHost(const std::string& mode) {
    const test::TemporaryDirectory directory;
    return test::runCommand({test::testProgramPath("SelfDestroyingEngineHost"), mode, directory.path()});
}

TEST(EngineDestroyedFromItsOwnBlockAtExit, AHostThatReturnsFromMainAtOnceStillHasTheManualEngineDeleted) {
    const test::CommandResult run = runSelfDestroyingHost("Manual");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "removals of the engine by static destruction: 2\n");
}

// The deletion waits for the control lock that the exiting thread holds: the exit must not wait
// for it for good, and the deletion never starts.
TEST(EngineDestroyedFromItsOwnBlockAtExit, AHostThatExitsInsideAControlCallStillExits) {
    const test::CommandResult run = runSelfDestroyingHost("ManualExitInsideControlCall");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "removals of the engine by static destruction: 1\n");
}

// Another thread holds the control lock past the exit's wait (0.2 s here), so the exit goes on
// without the deletion; once that thread lets the lock go, the deletion must not run while the
// statics are destroyed.
TEST(EngineDestroyedFromItsOwnBlockAtExit, ADeletionTheExitHasGivenUpOnNeverRuns) {
    const test::CommandResult run = runSelfDestroyingHost("ManualExitPastTheWait");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "removals of the engine by static destruction: 1\n");
}

// A control call that lasts until release (or destruction): an action of engine "slow" whose
// event's listener waits, inside the call, under the control lock.
class HeldControlCall {
public:
    HeldControlCall() {
        test::installTestNodeFactory();
        EXPECT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                            {"objectID", TSAny("slow")},
                                            {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(
                                                                 R"({"objectID": "slowGraph", "nodes":
                                                                     [{"id": "action", "type": "Test.Action"}]})"))}})}})
                        .isSuccess());
        EXPECT_TRUE(Tessaron::addEventListener("tessaron.slow.slowGraph.action", "hold", [this](const Event&) {
                        inside.store(true);
                        test::waitUntil([this] { return released.load(); }, std::chrono::seconds(60));
                    }).isSuccess());
        control = std::thread([] {
            static_cast<void>(Tessaron::callAction("tessaron.slow.slowGraph.action", "emit", {{"event", TSAny("hold")}}));
        });
        EXPECT_TRUE(test::waitUntil([this] { return inside.load(); }));
    }
    ~HeldControlCall() {
        release();
        EXPECT_TRUE(Tessaron::destroyEngine("slow").isSuccess());
    }

    // Whether the call still holds the control lock.
    bool isHeld() const { return inside.load() && !released.load(); }
    void release() {
        released.store(true);
        if (control.joinable()) {
            control.join();
        }
    }

private:
    std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
    std::thread control;
};

TEST(ManualEngineThroughTheFacade, ABlockRunsWhileAnotherThreadHoldsTheControlLock) {
    test::installTestNodeFactory();
    // in -> out
    ASSERT_TRUE(Tessaron::createEngine(
                    {{"type", TSAny("Manual")},
                     {"objectID", TSAny("quick")},
                     {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(
                                                          R"({"connections": [{"sourceNode": "inputNode",
                                                              "destinationNode": "outputNode"}]})"))}})}})
                    .isSuccess());
    HeldControlCall held;

    HostBlock input(HostLayout::Planar, 2, 128);
    input.fillRamps(1.0f);
    HostBlock output(HostLayout::Planar, 2, 128);
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(errorOf(Tessaron::callAction("quick", "process", test::blockParameters(&input, &output))), "<success>");
    }
    EXPECT_TRUE(output.equals(input));
    EXPECT_TRUE(held.isHeld()) << "the control call ended before the blocks ran";
    held.release();
    EXPECT_TRUE(Tessaron::destroyEngine("quick").isSuccess());
}

// A host whose engine has gone (say, destroyed from its own block, while the hand-off thread
// deletes it under the control lock) goes on calling "process" until it learns so: the answer
// comes at once, and the log gets one line for a run of such blocks on a thread, not one a block.
TEST(ManualEngineThroughTheFacade, ABlockForAMissingObjectIsAnsweredWhileTheControlLockIsHeldAndLoggedOnceARun) {
    test::installTestNodeFactory();
    const test::CapturingLogDestination log(LogLevel::Error);
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("present")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(timedPassthroughGraph))}})}})
                    .isSuccess());
    HostBlock input(HostLayout::Planar, 2, 128);
    HostBlock output(HostLayout::Planar, 2, 128);
    const TSAnyMap params = test::blockParameters(&input, &output);
    const auto loggedMisses = [&log] {
        int lines = 0;
        for (const std::string& message : log.messages()) {
            lines += message.find("Could not process unknown object with URI: gone") != std::string::npos ? 1 : 0;
        }
        return lines;
    };
    HeldControlCall held;

    EXPECT_EQ(errorOf(Tessaron::callAction("present", "process", params)), "<success>");
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(errorOf(Tessaron::callAction("gone", "process", params)), "Could not find object with URI: gone");
    }
    EXPECT_EQ(loggedMisses(), 1);
    // A block that runs ends the run: the next miss is logged again.
    EXPECT_EQ(errorOf(Tessaron::callAction("present", "process", params)), "<success>");
    EXPECT_EQ(errorOf(Tessaron::callAction("gone", "process", params)), "Could not find object with URI: gone");
    EXPECT_EQ(loggedMisses(), 2);
    EXPECT_TRUE(held.isHeld()) << "the control call ended before the blocks were answered";
    held.release();
    EXPECT_TRUE(Tessaron::destroyEngine("present").isSuccess());
}

TEST(ManualEngineThroughTheFacade, AnEngineDestroyedFromAnotherThreadIsDeletedOnlyOnceItsBlockEnds) {
    test::installTestNodeFactory();
    test::RemovalCounter removals;
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("held")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(
                                                             timedPassthroughGraph))}})}})
                    .isSuccess());
    TessaronObject* engine = stored("held");
    // The block's first tick holds the block until the engine has left the store, then a while
    // longer, and notes whether the engine was deleted meanwhile.
    std::atomic<bool> held{false};
    std::atomic<int> removalsAtBlockEnd{-1};
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.held.timed.timer", "tick", [&](const Event&) {
                    if (held.exchange(true)) {
                        return;
                    }
                    test::waitUntil([&] { return removals.count(engine) >= 1; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    removalsAtBlockEnd.store(removals.count(engine));
                }).isSuccess());
    std::string blockAnswer;
    HostBlock input(HostLayout::Planar, 2, 256);
    input.fillRamps(1.0f);
    HostBlock output(HostLayout::Planar, 2, 256);
    std::thread audio([&] {
        blockAnswer = errorOf(Tessaron::callAction("held", "process", test::blockParameters(&input, &output)));
    });
    ASSERT_TRUE(test::waitUntil([&] { return held.load(); }));
    EXPECT_EQ(errorOf(Tessaron::destroyEngine("held")), "<success>");
    audio.join();
    EXPECT_EQ(removalsAtBlockEnd.load(), 1) << "deleted while its block ran";
    EXPECT_EQ(blockAnswer, "<success>");
    EXPECT_TRUE(output.equals(input));
    ASSERT_TRUE(test::waitUntil([&] { return removals.count(engine) == 2; }));
}

TEST(ManualEngineThroughTheFacade, AGraphReplacedWhileBlocksRunServesEveryBlockWhole) {
    test::installTestNodeFactory();
    // in -> out, and in -> gain(x2) -> out
    const TSAny passthrough(TSAnyMap(R"({"connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"));
    const TSAny doubler(TSAnyMap(R"({"nodes": [{"id": "gain", "type": "Test.Gain2"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                        {"sourceNode": "gain", "destinationNode": "outputNode"}]})"));
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("swapped")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", passthrough}})}})
                    .isSuccess());
    std::atomic<bool> swapping{true};
    std::vector<std::string> faults;
    std::thread audio([&] {
        HostBlock input(HostLayout::Planar, 2, 128);
        input.fillRamps(1.0f);
        HostBlock output(HostLayout::Planar, 2, 128);
        for (int block = 0; swapping.load() && block < 100000; ++block) {
            const std::string answer =
                errorOf(Tessaron::callAction("swapped", "process", test::blockParameters(&input, &output)));
            const float gain = output.at(1, 127) / input.at(1, 127);
            bool whole = answer == "<success>" && (gain == 1.0f || gain == 2.0f);
            for (unsigned int frame = 0; whole && frame < 128; ++frame) {
                whole = output.at(0, frame) == gain * input.at(0, frame);
            }
            if (!whole && faults.size() < 5) {
                faults.push_back(answer + ", gain " + std::to_string(gain));
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(errorOf(Tessaron::setValue("swapped", "graph", round % 2 == 0 ? doubler : passthrough)), "<success>");
    }
    swapping.store(false);
    audio.join();
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(errorOf(Tessaron::destroyEngine("swapped")), "<success>");
}

} // namespace
} // namespace tessaron
