/*
 * Stress-tests the media nodes with calls made from two threads at once. A Manual engine runs
 * mediaGraph on a host thread that processes blocks without pause; the timer ticks on every block
 * and its listener makes the row's listener calls, while the main thread makes the row's control
 * calls for runTime. Each Row pairs two Side functions, and the per-side counter n picks which
 * variant each call makes. A row passes when no block fails and both sides made more than ten
 * calls, which shows the two really overlapped.
 */
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// A host's listener reaches the player and the recorder from inside a block (a timer's tick) while
// the control thread makes the related calls on the same node: the emission does not hold the
// control lock, so both calls run at once. A crash, a hang or a ThreadSanitizer report is the
// fault's symptom; each row runs a few seconds of blocks.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const mediaNodeListenerConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::HostBlock;
using test::HostLayout;

// in -> split -> timer(1 ms: ticks every block), split -> recorder; player -> out
const char* const mediaGraph = R"({"objectID": "media",
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}},
              {"id": "recorder", "type": "Tessaron.Recorder",
               "config": {"numberOfRecordedChannels": 1, "recordingSampleRate": 48000}},
              {"id": "player", "type": "Tessaron.AudioPlayer"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "timer"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "recorder"},
                    {"sourceNode": "player", "destinationNode": "outputNode"}]})";
// The node URIs combine the engine id "host", the graph id "media" and the node id.
const std::string player = "tessaron.host.media.player";
const std::string recorder = "tessaron.host.media.recorder";
constexpr auto runTime = std::chrono::seconds(3);

// directory is declared first, so it is built before the file names that ask it for paths.
struct Files {
    test::TemporaryDirectory directory;
    const std::string shortFile = directory.file("short.wav");
    const std::string longFile = directory.file("long.wav");
};

// One side's calls; n counts that side's calls, so sides alternate what they do.
using Side = void (*)(const Files& files, unsigned int n);

struct Row {
    const char* name;
    Side listener;
    Side control;
};

// The result is dropped: calls may fail while the other side changes the node; only crashes, hangs
// and failed blocks count.
void call(const std::string& uri, const char* action, TSAnyMap params = {}) {
    static_cast<void>(Tessaron::callAction(uri, action, params));
}

void loadByAction(const Files& files, unsigned int n) {
    // Even n loads the short mono file and odd n the long stereo 44.1 kHz file, so the channel
    // count and rate keep changing.
    call(player, "load", {{"audioFilePath", TSAny(n % 2 == 0 ? files.shortFile : files.longFile)}});
}

// The node's own method: the configuration value "audioFilePath" stays the action's alone.
void loadByMethod(const Files& files, unsigned int n) {
    // Takes the node straight from the object store, bypassing the action interface.
    auto* node = dynamic_cast<AudioPlayerNode*>(TessaronObjectStore::getInstance().findObjectByURI(player).value());
    // The parity is the reverse of loadByAction's, so at the same n the two sides load different
    // files.
    node->load(n % 2 == 0 ? files.longFile : files.shortFile);
    node->play();
    // Seeks to the middle of the file just loaded.
    node->setPosition(node->getDuration() / 2);
}

void transportAndSeek(const Files&, unsigned int n) {
    switch (n % 5) {
    case 0:
        call(player, "play");
        break;
    case 1:
        // Positions run from 0 to 0.49 s in steps of 0.01 s, so most lie past the end of both
        // files (10 ms and about 21.8 ms).
        static_cast<void>(Tessaron::setValue(player, "position", TSAny(0.01 * (n % 50))));
        break;
    case 2:
        static_cast<void>(Tessaron::getValue(player, "duration"));
        static_cast<void>(Tessaron::getValue(player, "position"));
        break;
    case 3:
        static_cast<void>(Tessaron::setValue(player, "isLoopingEnabled", TSAny(n % 2 == 0)));
        break;
    default:
        call(player, "stop");
        break;
    }
}

void startOrStop(const Files&, unsigned int n) { call(recorder, n % 2 == 0 ? "start" : "stop"); }

void stopOnly(const Files&, unsigned int) { call(recorder, "stop"); }

const Row rows[] = {
    {"PlayerLoadedByTheListenerWhileTheControlThreadPlaysStopsAndSeeks", loadByAction, transportAndSeek},
    {"PlayerLoadedOnBothSides", loadByAction, loadByMethod},
    {"RecorderStartedAndStoppedOnBothSides", startOrStop, startOrStop},
    {"RecorderStoppedOnBothSidesAndStartedByTheListener", startOrStop, stopOnly},
    {"RecorderStoppedOnBothSidesAndStartedByTheControlThread", stopOnly, startOrStop},
};

class MediaNodeListenerConcurrency : public ::testing::TestWithParam<Row> {};

TEST_P(MediaNodeListenerConcurrency, CallsFromTheListenerAndTheControlThreadNeverCrashOrHang) {
    const Row& row = GetParam();
    Files files;
    // 480 mono frames at 48 kHz last 10 ms; 960 stereo frames at 44.1 kHz last about 21.8 ms.
    test::writeRampWav(files.shortFile, 1, 480, 48000);
    test::writeRampWav(files.longFile, 2, 960, 44100);
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("host")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(mediaGraph))}})}})
                    .isSuccess());
    std::atomic<unsigned int> ticks{0};
    // The listener runs on the host thread inside a block; fetch_add returns the old count, so the
    // first call gets n = 0.
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.host.media.timer", "tick", [&](const Event&) {
                    row.listener(files, ticks.fetch_add(1));
                }).isSuccess());

    std::atomic<bool> done{false};
    std::atomic<unsigned int> failedBlocks{0};
    std::thread host([&] {
        HostBlock input(HostLayout::Mono, 1, 256);
        HostBlock output(HostLayout::Mono, 1, 256);
        // The input carries a ramp so that the recorder has a signal to take.
        input.fillRamps(0.0f);
        const TSAnyMap params = test::blockParameters(&input, &output);
        while (!done.load()) {
            // Any block the engine fails to process is counted; the test expects none.
            if (Tessaron::callAction("host", "process", params).isError()) {
                failedBlocks.fetch_add(1);
            }
        }
    });
    unsigned int controlCalls = 0;
    for (const auto end = std::chrono::steady_clock::now() + runTime; std::chrono::steady_clock::now() < end;) {
        row.control(files, controlCalls++);
    }
    // The host thread is stopped and joined before the counts are read and the engine is
    // destroyed.
    done.store(true);
    host.join();
    // The premise: both sides really made their calls.
    EXPECT_GT(ticks.load(), 10u);
    EXPECT_GT(controlCalls, 10u);
    EXPECT_EQ(failedBlocks.load(), 0u);
    // Destroying the engine frees the "host" id for the next row.
    ASSERT_TRUE(Tessaron::destroyEngine("host").isSuccess());
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, MediaNodeListenerConcurrency, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaron
