/*
 * Tests DiagnosticRecorderNode and its taps through DiagnosticRecorderGraph, a rig whose first
 * argument is the seconds kept and which numbers frames, so every saved sample can be checked
 * against pcm16SignalValue(channel, frame). The tests cover a wrapped ring saved in order and
 * checked again with sox, a block longer than the ring, refusals by codec and path, a tap that
 * recorded nothing, a pausing save that no block acknowledges, limits on the seconds, and no
 * allocation in steady state. Each test writes into its own TemporaryDirectory, and filesIn shows
 * which files a save left behind.
 */
#include "tessaron/core/FileSystem.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/media/Codec.h"
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/DiagnosticRecorderGraph.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/Pcm16Signal.h"
#include "support/PlanarBlock.h"
#include "support/Sox.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const diagnosticRecorderNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::DiagnosticRecorderGraph;
using test::pcm16SignalValue;
using test::readPcm16File;
using test::TemporaryDirectory;

// Tests compare this list with the exact names they expect, so any extra file fails them.
std::vector<std::string> filesIn(const TemporaryDirectory& directory) {
    return FileSystem::listDirectory(directory.path(), true);
}

// in -> recorder -> tap "mic" -> out, 5 s of stereo at 48000 Hz into a tap that keeps 2 s.
TEST(DiagnosticRecorderNode, WritesTheLastSecondsOfEachTapInterleavedToAFileNamedAfterIt) {
    TemporaryDirectory directory;
    DiagnosticRecorderGraph rig(2, "mic");
    // Frames arrive in whole blocks of 512, so the loop can overshoot 5 s by up to 511 frames.
    while (rig.nextFrame < 5 * 48000) {
        ASSERT_TRUE(rig.runBlock(2, 512, 48000));
    }
    // The 2 s ring holds 96000 frames. Because the total is not a multiple of that, the oldest
    // kept frame sits mid-ring, and the save has to unroll the wrap to write the frames in order.
    ASSERT_NE(rig.nextFrame % 96000, 0u);  // the ring wrapped mid-block

    ASSERT_TRUE(rig.recorder.save(directory.file("session"), Codec::Wav, false));
    EXPECT_EQ(filesIn(directory), std::vector<std::string>{"session_mic.wav"});
    const std::string name = directory.file("session_mic.wav");
    const test::Pcm16File file = readPcm16File(name);
    EXPECT_EQ(file.sampleRate, 48000u);
    ASSERT_EQ(file.channels, 2u);
    ASSERT_EQ(file.frames(), 96000u);
    // The file should begin with the oldest frame still held, 96000 before the next frame to
    // arrive.
    const std::uint64_t first = rig.nextFrame - 96000;
    for (std::size_t f = 0; f < file.frames(); ++f) {
        ASSERT_EQ(file.samples[2 * f], pcm16SignalValue(0, first + f)) << f;
        ASSERT_EQ(file.samples[2 * f + 1], pcm16SignalValue(1, first + f)) << f;
    }

    // sox, reading the file on its own, finds the same two channels.
    EXPECT_NE(test::sox({"--i", name}).find("Channels       : 2"), std::string::npos);
    // sox gives floats. Scaling by 32768 and rounding recovers the 16-bit values, so they can be
    // compared exactly.
    const std::vector<float> theirs = test::soxSamples(directory, name);
    ASSERT_EQ(theirs.size(), file.samples.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        ASSERT_EQ(std::lround(theirs[i] * 32768.0f), file.samples[i]) << i;
    }

    // A save leaves the ring as it was.
    EXPECT_EQ(rig.tap.getNumberOfRecordedFrames(), 96000u);
}

// A 1 s ring at 8000 Hz holds 8000 frames. One block of 12000 should leave frames 4000 to 11999,
// and since the audio is mono, sample index equals frame offset.
TEST(DiagnosticRecorderNode, ABlockLongerThanTheRingLeavesItsNewestFrames) {
    TemporaryDirectory directory;
    DiagnosticRecorderGraph rig(1, "mic");
    ASSERT_TRUE(rig.runBlock(1, 12000, 8000));
    ASSERT_TRUE(rig.recorder.save(directory.file("long"), Codec::Wav, false));
    const test::Pcm16File file = readPcm16File(directory.file("long_mic.wav"));
    EXPECT_EQ(file.sampleRate, 8000u);
    ASSERT_EQ(file.frames(), 8000u);
    for (std::size_t f = 0; f < file.frames(); ++f) {
        ASSERT_EQ(file.samples[f], pcm16SignalValue(0, 4000 + f)) << f;
    }
}

// Each row records 10 blocks of 480 frames, then saves. An unnamed tap's file has no _name suffix.
// Ogg, Mp3 and Apple write nothing, and each logs its own reason, as does a missing directory.
// Every row ends with the recorder neither saving nor paused, so a failed save leaves it usable.
TEST(DiagnosticRecorderNode, SavesNameTheFileAndWriteNothingTheyCannotEncodeOrPlace) {
    const struct {
        const char* name;
        const char* tapName;
        Codec codec;
        const char* path;
        bool saved;
        std::vector<std::string> files;
        const char* logged;
    } rows[] = {
        {"an unnamed tap", "", Codec::Wav, "session", true, {"session.wav"}, ""},
        {"ogg encodes nothing", "mic", Codec::Ogg, "session", false, {}, "Ogg codec not supported"},
        {"mp3 encodes nothing", "mic", Codec::Mp3, "session", false, {}, "Mp3 codec not supported"},
        {"apple encodes nothing", "mic", Codec::Apple, "session", false, {}, "the codec gave no bytes"},
        {"a missing directory", "mic", Codec::Wav, "missing/session", false, {},
         "[DiagnosticRecorderNode] Could not save output file."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryDirectory directory;
        DiagnosticRecorderGraph rig(1, row.tapName);
        for (int block = 0; block < 10; ++block) {
            ASSERT_TRUE(rig.runBlock(1, 480, 48000));
        }
        test::CapturingLogDestination log;
        // The last argument false asks for no pause, so this save does not wait for a block the
        // way the stalled-save test's true does.
        EXPECT_EQ(rig.recorder.save(directory.file(row.path), row.codec, false), row.saved);
        EXPECT_EQ(filesIn(directory), row.files);
        if (row.saved) {
            // A successful save must log nothing at all.
            EXPECT_TRUE(log.messages().empty());
        } else {
            EXPECT_TRUE(log.contains(row.logged)) << row.logged;
        }
        EXPECT_FALSE(rig.recorder.isSaving());
        EXPECT_FALSE(rig.recorder.isPaused());
    }
}

// Tap "a" (first) records nothing; tap "b" runs in a graph of its own.
TEST(DiagnosticRecorderNode, ATapThatRecordedNothingFailsTheSaveWhileTheOthersStillWrite) {
    TemporaryDirectory directory;
    DiagnosticRecorderGraph rig(1, "a");
    // Tap b belongs to the same recorder but is driven by a second graph, while the rig never runs
    // a block, so tap a stays empty.
    DiagnosticRecorderNode::TapNode& b = *rig.recorder.createTap("b");
    AudioGraph other;
    ASSERT_TRUE(other.addNode(b, false).isSuccess());
    ASSERT_TRUE(other.connect(other.getInputNode(), std::nullopt, b, std::nullopt).isSuccess());
    ASSERT_TRUE(other.start().isSuccess());
    test::PlanarBlock block(1, 480, 48000);
    ASSERT_TRUE(other.processBuffer(&block.buffer, nullptr));

    // The save reports failure because of tap a, yet b's file is still written, so one empty tap
    // does not stop the others.
    EXPECT_FALSE(rig.recorder.save(directory.file("session"), Codec::Wav, false));
    EXPECT_EQ(filesIn(directory), std::vector<std::string>{"session_b.wav"});
}

// 20 blocks of 160 frames at 16000 Hz are 3200 frames, well under the 1 s ring. The pausing save
// runs on the test thread with no block in flight, so nothing acknowledges the pause. Afterwards
// it must have written nothing and cleared its saving state, and a save without pause still finds
// all 3200 frames.
TEST(DiagnosticRecorderNode, ASaveThatNoBlockAcknowledgesGivesUpAfterASecondAndLosesNothing) {
    TemporaryDirectory directory;
    DiagnosticRecorderGraph rig(1, "mic");
    for (int block = 0; block < 20; ++block) {
        ASSERT_TRUE(rig.runBlock(2, 160, 16000));
    }
    {
        test::CapturingLogDestination log;
        EXPECT_FALSE(rig.recorder.save(directory.file("stalled"), Codec::Wav, true));
        EXPECT_TRUE(log.contains("[DiagnosticRecorderNode] The taps did not pause"));
    }
    EXPECT_TRUE(filesIn(directory).empty());
    EXPECT_FALSE(rig.recorder.isSaving());

    ASSERT_TRUE(rig.recorder.save(directory.file("idle"), Codec::Wav, false));
    EXPECT_EQ(readPcm16File(directory.file("idle_mic.wav")).frames(), 3200u);
}

// Zero, negative and very large second counts each throw invalid_argument from the constructor.
TEST(DiagnosticRecorderNode, SecondsOutsideWhatTheStorageCanCountAreRefused) {
    for (const int seconds : {0, -1, 89479, INT_MAX}) {
        EXPECT_THROW(DiagnosticRecorderNode{seconds}, std::invalid_argument) << seconds;
    }
}

// The first block runs before counting, so any allocation for the new format happens outside the
// count. The 400 counted blocks of 256 frames are 102400 frames, which wraps the 1 s ring at 48000
// Hz twice.
TEST(DiagnosticRecorderNode, TheSteadyStateAllocatesNothing) {
    DiagnosticRecorderGraph rig(1, "mic");
    ASSERT_TRUE(rig.runBlock(2, 256, 48000));
    test::AllocationCounter allocations;
    for (int block = 0; block < 400; ++block) {  // over 2 s: the ring wraps and discards
        ASSERT_TRUE(rig.runBlock(2, 256, 48000));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
}

} // namespace
} // namespace tessaron
