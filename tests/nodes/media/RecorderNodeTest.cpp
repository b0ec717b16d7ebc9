/*
 * Tests RecorderNode by feeding a known signal through consume and decoding what stop writes, so
 * that every frame must appear exactly once and in order. feed fills blocks with consecutive
 * signal frames and answers the next frame number; expectContiguousSignal decodes the WAV file,
 * maps samples back to frame numbers and checks them; negotiated sets the bus format. The tests
 * cover real-time recording through a ring and writer thread, non-real-time recording, mode
 * switches during a recording, rate conversion, dropped blocks, the spool file's creation and
 * removal, allocation-free audio-thread work, and the facade's values and actions, including
 * output paths kept inside the asset directories.
 */
#include "tessaron/nodes/media/RecorderNode.h"

#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/media/WavComparator.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/RecordedSignal.h"
#include "support/Sox.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const recorderNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::PlanarBlock;

// The SDK's temporary directory, which holds the recorders' spool files and the "output" asset
// directory.
std::string sdkDirectory() { return test::InitializedSdkEnvironment::temporaryDirectory(); }

// The reason stop gives when no block ever reached the recorder.
const std::string notProcessed =
    "nothing was recorded: the node was not processed (is it on a path of connections to the graph's input or output?)";

// Feeds `blocks` blocks of the recorded signal, frames first, first + 1, ... at `rate`; answers
// the frame after the last. A pause between blocks lets a writer thread run alongside.
std::uint64_t feed(RecorderNode& recorder, unsigned int channels, unsigned int rate, std::uint64_t first,
                   unsigned int blocks, unsigned int frames = 480,
                   std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    PlanarBlock block(channels, frames, rate);
    AudioBus bus(&block.buffer);
    for (unsigned int b = 0; b < blocks; ++b) {
        // The block holds signal frames first to first + frames - 1.
        test::fillRecordedSignal(block, first);
        recorder.consume(bus);
        first += frames;
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
    // For example, 100 blocks of 480 frames from 0 answer 48000.
    return first;
}

// The decoded recording must be frames first, first + 1, ... of the signal, each exactly once.
void expectContiguousSignal(const std::string& path, unsigned int channels, std::uint64_t first, std::uint64_t count,
                            std::uint32_t expectedRate) {
    std::uint32_t rate = 0;
    std::uint32_t fileChannels = 0;
    const std::vector<float> samples = test::decodeWavFile(path, rate, fileChannels);
    EXPECT_EQ(rate, expectedRate);
    ASSERT_EQ(fileChannels, channels);
    // Frame numbers are compared modulo the signal's period, since the signal repeats.
    const std::vector<long> frames = test::recordedSignalFrames(samples, channels);
    // The exact count rules out both lost and repeated frames.
    ASSERT_EQ(frames.size(), count);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i], static_cast<long>((first + i) % test::recordedSignalPeriod)) << "frame " << i;
    }
}

RecorderNode& negotiated(RecorderNode& recorder, unsigned int rate, unsigned int channels) {
    // The format uses 480-frame blocks; a refused format fails the test but still returns the
    // recorder.
    AudioBusFormat format(rate, channels, 480);
    EXPECT_TRUE(recorder.setBusFormat(format));
    return recorder;
}

TEST(RecorderNode, ANonRealtimeRecordingHoldsExactlyItsInputIn16Bits) {
    test::TemporaryDirectory directory;
    // Blocks longer than the recorder's interleaving scratch (8192 frames) go in pieces.
    for (const auto& [channels, frames] : {std::pair{1u, 480u}, {2u, 480u}, {5u, 480u}, {2u, 20000u}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, blocks of " + std::to_string(frames));
        RecorderNode recorder(0, channels);
        negotiated(recorder, 48000, channels);
        // The writer mode is chosen before start.
        recorder.setIsRealtime(false);
        recorder.start();
        // end is 100 times the block length, such as 48000 for 480-frame blocks.
        const std::uint64_t end = feed(recorder, channels, 48000, 0, 100, frames);
        const std::string path = directory.file("take.wav");
        ASSERT_TRUE(recorder.stop(path, Codec::Wav));
        expectContiguousSignal(path, channels, 0, end, 48000);
    }
}

TEST(RecorderNode, AnIndependentReaderAndTheComparatorAgreeWithTheRecording) {
    test::TemporaryDirectory directory;
    RecorderNode recorder(0, 2);
    negotiated(recorder, 44100, 2);
    recorder.setIsRealtime(false);
    recorder.start();
    // 200 blocks of 441 frames at 44100 Hz: 2 s, or 88200 frames.
    const std::uint64_t frames = feed(recorder, 2, 44100, 0, 200, 441);
    const std::string path = directory.file("take.wav");
    ASSERT_TRUE(recorder.stop(path, Codec::Wav));

    std::vector<float> expected;
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Interleaved like the file: channel 0, then channel 1, for each frame, with the values
        // the 16-bit file can hold.
        expected.push_back(test::recordedSignalAfter16Bits(0, f));
        expected.push_back(test::recordedSignalAfter16Bits(1, f));
    }
    // sox decodes the file on its own, as a check independent of the project's decoder.
    const std::vector<float> fromSox = test::soxSamples(directory, path);
    ASSERT_EQ(fromSox.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(fromSox[i], expected[i], 1e-7f) << "sample " << i;
    }
    const std::string info = test::sox({"--i", path});
    // sox --i reports the header's rate and sample size.
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("16-bit"), std::string::npos) << info;

    const std::string reference = directory.file("reference.wav");
    std::vector<short int> quantized;
    for (const float sample : expected) {
        // The expected values times 32768 give the 16-bit integers the recording should hold.
        quantized.push_back(static_cast<short int>(sample * 32768.0f));
    }
    const std::vector<std::uint8_t> bytes = encodeWav(quantized, 44100, 2);
    ASSERT_TRUE(FileSystem::writeFile(reference, bytes.data(), bytes.size()));
    // The project's comparator must find the recording equal to the reference encoded here.
    EXPECT_TRUE(WavComparator::compareFiles(path, reference));
}

TEST(RecorderNode, ARateConvertedRecordingHasTheFileRateAndLength) {
    struct Case {
        unsigned int inputRate;
        unsigned int fileRate;
        unsigned int channels;
    };
    test::TemporaryDirectory directory;
    // Down to 44.1 kHz in stereo, down to 16 kHz in mono, and up to 48 kHz in stereo.
    for (const Case& row : {Case{48000, 44100, 2}, Case{44100, 16000, 1}, Case{16000, 48000, 2}}) {
        SCOPED_TRACE(std::to_string(row.inputRate) + " -> " + std::to_string(row.fileRate));
        // The first argument is the file's rate; the bus rate is negotiated below.
        RecorderNode recorder(row.fileRate, row.channels);
        negotiated(recorder, row.inputRate, row.channels);
        recorder.setIsRealtime(false);
        recorder.start();
        // Two seconds in 10 ms blocks.
        feed(recorder, row.channels, row.inputRate, 0, 200, row.inputRate / 100);
        const std::string path = directory.file("converted.wav");
        ASSERT_TRUE(recorder.stop(path, Codec::Wav));
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        const std::vector<float> samples = test::decodeWavFile(path, rate, channels);
        EXPECT_EQ(rate, row.fileRate);
        EXPECT_EQ(channels, row.channels);
        // The frame count must lie within 4 of 2 s at the file rate, for example 88200 ± 4 at
        // 44100 Hz.
        EXPECT_NEAR(static_cast<double>(samples.size() / row.channels), 2.0 * row.fileRate, 4.0);
    }
}

// Offline, a converter exists only for the negotiated rates: blocks at another rate are dropped
// and reported once, and the negotiated ones still record.
TEST(RecorderNode, ANonRealtimeRecordingDropsBlocksAtARateItDidNotNegotiate) {
    test::TemporaryDirectory directory;
    // File rate and negotiated rate are both 48000.
    RecorderNode recorder(48000, 1);
    negotiated(recorder, 48000, 1);
    recorder.setIsRealtime(false);
    recorder.start();
    // The capture starts before the mismatched blocks arrive.
    test::CapturingLogDestination log;
    feed(recorder, 1, 44100, 0, 3);
    // The signal starts again at frame 0, so a contiguous file from 0 shows that the 44100 Hz
    // blocks left nothing behind.
    const std::uint64_t end = feed(recorder, 1, 48000, 0, 10);
    const std::string path = directory.file("take.wav");
    ASSERT_TRUE(recorder.stop(path, Codec::Wav));
    expectContiguousSignal(path, 1, 0, end, 48000);
    // The dropped blocks are reported by their rate.
    EXPECT_TRUE(log.contains("[RecorderNode] Blocks at 44100 Hz were not negotiated: dropped."));
}

TEST(RecorderNode, ARealtimeRecordingLosesAndRepeatsNoFrameAcrossItsWriter) {
    test::TemporaryDirectory directory;
    RecorderNode recorder(0, 2);
    negotiated(recorder, 48000, 2);
    // Without setIsRealtime the recorder starts in real time.
    recorder.start();
    // 2.5 s of audio over about 1.3 s: the writer thread wakes while blocks keep arriving, and
    // the ring (3 s at 48 kHz) never fills.
    const std::uint64_t end = feed(recorder, 2, 48000, 0, 250, 480, std::chrono::microseconds(5000));
    const std::string path = directory.file("live.wav");
    ASSERT_TRUE(recorder.stop(path, Codec::Wav));
    expectContiguousSignal(path, 2, 0, end, 48000);

    // The next recording starts empty and holds only its own frames, also when stopped before the
    // writer ever woke (stop drains the ring).
    recorder.start();
    // Ten blocks from frame 777, so second - 777 = 4800.
    const std::uint64_t second = feed(recorder, 2, 48000, 777, 10);
    ASSERT_TRUE(recorder.stop(path, Codec::Wav));
    // The same path is overwritten and must hold only the second recording's frames.
    expectContiguousSignal(path, 2, 777, second - 777, 48000);
}

TEST(RecorderNode, TheWriterModeSwitchesWhileRecordingWithoutLosingAFrame) {
    test::TemporaryDirectory directory;
    for (const bool startsRealtime : {true, false}) {
        SCOPED_TRACE(startsRealtime ? "started in real time" : "started out of real time");
        RecorderNode recorder(0, 2);
        negotiated(recorder, 48000, 2);
        recorder.setIsRealtime(startsRealtime);
        recorder.start();
        std::uint64_t end = feed(recorder, 2, 48000, 0, 100);
        // Switches to the other mode in mid-recording.
        recorder.switchWriterMode(!startsRealtime);
        end = feed(recorder, 2, 48000, end, 100);
        recorder.switchWriterMode(false);
        // 10 s at once: out of real time no ring limits it.
        end = feed(recorder, 2, 48000, end, 1000);
        recorder.switchWriterMode(true);
        // Switching to true also changes the reported mode.
        EXPECT_TRUE(recorder.getIsRealtime());
        end = feed(recorder, 2, 48000, end, 100);
        const std::string path = directory.file("switched.wav");
        ASSERT_TRUE(recorder.stop(path, Codec::Wav));
        // 1300 blocks of 480 in all: 624000 frames across four modes.
        expectContiguousSignal(path, 2, 0, end, 48000);
    }
}

TEST(RecorderNode, BlocksThatDoNotFitTheRingAreDroppedWholeAndReportedSparingly) {
    test::TemporaryDirectory directory;
    // A mono, real-time recorder whose writer gets no pause in which to drain the ring.
    RecorderNode recorder(0, 1);
    negotiated(recorder, 48000, 1);
    recorder.start();
    test::CapturingLogDestination log;
    // 160 blocks of 1000 frames at once: the writer sleeps, so the 16 after the first 144 find no
    // room. The audio thread only counts them: it builds no text and calls no logger.
    PlanarBlock block(1, 1000, 48000);
    AudioBus bus(&block.buffer);
    std::size_t allocations = 0;
    {
        test::AllocationCounter counter;
        // No pauses: 144 blocks of 1000 frames make 144000 frames, 3 s at 48 kHz, which fills the
        // ring.
        for (std::uint64_t b = 0; b < 160; ++b) {
            test::fillRecordedSignal(block, b * 1000);
            recorder.consume(bus);
        }
        // Read before the counter goes out of scope.
        allocations = counter.threadCount();
    }
    EXPECT_EQ(allocations, 0u);
    const std::string path = directory.file("full.wav");
    ASSERT_TRUE(recorder.stop(path, Codec::Wav));
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    const std::vector<float> samples = test::decodeWavFile(path, rate, channels);
    // Mono, so samples are frames: exactly the first 144 blocks, with none of the 16 dropped ones
    // in part.
    EXPECT_EQ(samples.size(), 144000u);
    std::size_t warnings = 0;
    for (const std::string& message : log.messages()) {
        // Counts only messages that begin with the warning text.
        warnings += message.find("[RecorderNode] The ring is full: dropped a block of 1000 frames.") == 0;
    }
    EXPECT_EQ(warnings, 2u);  // the 1st and the 10th
}

TEST(RecorderNode, TheSpoolIsCreatedExclusivelyAndOnlyItsOwnFileIsRemoved) {
    auto recorder = std::make_unique<RecorderNode>(0, 1);
    // The spool path is fixed at construction, before any start.
    const std::string spool = recorder->getTemporaryFilePath();
    EXPECT_EQ(std::filesystem::path(spool).parent_path(), std::filesystem::path(sdkDirectory()));
    // The spool lives directly in the SDK's temporary directory under a "tmp_recording_" name.
    EXPECT_EQ(std::filesystem::path(spool).filename().string().rfind("tmp_recording_", 0), 0u) << spool;
    const auto other = std::make_unique<RecorderNode>(0, 1);
    // Each recorder gets its own spool name.
    EXPECT_NE(other->getTemporaryFilePath(), spool);

    // Someone else's link at the spool's name: the recording refuses rather than write through it.
    test::TemporaryDirectory elsewhere;
    const std::string victim = elsewhere.file("victim.txt");
    const std::vector<std::uint8_t> text{'k', 'e', 'e', 'p'};
    ASSERT_TRUE(FileSystem::writeFile(victim, text.data(), text.size()));
    // The link at the spool path points to a file outside the temporary directory.
    std::filesystem::create_symlink(victim, spool);
    // The error ends with the system's text for a file that already exists, so the spool is
    // created only if it does not exist yet.
    EXPECT_EQ(errorOf(recorder->start()), "Could not start recording: could not create the spool file " + spool +
                                              ": File exists");
    EXPECT_FALSE(recorder->getIsRecording());
    // Destroying the recorder must not remove a file it did not create.
    recorder.reset();
    EXPECT_TRUE(std::filesystem::is_symlink(spool));  // not ours: left alone
    EXPECT_EQ(FileSystem::readFile(victim), text);
    // The test removes the link itself.
    std::filesystem::remove(spool);

    // Its own spool: private to the user while it exists, and gone with the node.
    RecorderNode own(0, 1);
    ASSERT_TRUE(own.start().isSuccess());
    struct stat status {};
    // lstat looks at the path itself, so a link would show up as a link.
    ASSERT_EQ(::lstat(own.getTemporaryFilePath().c_str(), &status), 0);
    // Read and write for the owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // An empty path saves nothing; the result is ignored.
    own.stop("", Codec::Wav);
    EXPECT_TRUE(FileSystem::exists(own.getTemporaryFilePath()));  // kept until the next start or the end
    std::string goneSpool;
    {
        RecorderNode gone(0, 1);
        gone.start();
        goneSpool = gone.getTemporaryFilePath();
        ASSERT_TRUE(FileSystem::exists(goneSpool));
    }
    // The spool is removed together with its recorder.
    EXPECT_FALSE(FileSystem::exists(goneSpool));
}

// The spool's directory is gone, or a file took its name, after the recorder was made: "start",
// through the facade, answers why and the recorder stays idle, ready for a directory that works.
TEST(RecorderNode, AStartWhoseSpoolCannotBeCreatedAnswersWhy) {
    // One recorder fed from the graph's input, at 48 kHz.
    const std::string graph = R"({"objectID": "g", "numberOfInputs": 1, "nodes": [
        {"type": "Tessaron.Recorder", "objectID": "rec", "configuration": {"recordingSampleRate": 48000}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "rec"}]})";
    // The URI is made of the engine id "spoolless", the graph id "g" and the node id "rec".
    const std::string uri = "tessaron.spoolless.g.rec";
    // A vanished directory gives "No such file or directory"; a file in its place gives "Not a
    // directory".
    for (const auto& [replaceWithFile, reason] :
         {std::pair{false, "No such file or directory"}, std::pair{true, "Not a directory"}}) {
        SCOPED_TRACE(reason);
        test::TemporaryDirectory scratch;
        const std::string temporary = scratch.file("temp");
        ASSERT_TRUE(FileSystem::createDirectory(temporary));
        TessaronSDK& root = TessaronSDK::getInstance();
        // Set before the engine is made, so the recorder's spool path lies in temporary; reset
        // right after for the other tests.
        ASSERT_TRUE(root.setTemporaryDirectoryPath(temporary).isSuccess());
        const Result<std::string> engine =
            Tessaron::createEngine({{"type", TSAny("Manual")},
                                    {"objectID", TSAny("spoolless")},
                                    {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap::jsonToMap(graph))}})}});
        ASSERT_TRUE(root.setTemporaryDirectoryPath(sdkDirectory()).isSuccess());
        ASSERT_TRUE(engine.isSuccess()) << errorOf(engine);
        // Removed after the recorder exists, so only start can meet the missing directory.
        std::filesystem::remove_all(temporary);
        if (replaceWithFile) {
            const std::vector<std::uint8_t> text{'x'};
            ASSERT_TRUE(FileSystem::writeFile(temporary, text.data(), text.size()));
        }

        const std::string error = errorOf(Tessaron::callAction(uri, "start", {}));
        // The error names the spool path it tried to create.
        EXPECT_TRUE(error.starts_with("Could not start recording: could not create the spool file " + temporary +
                                      "/tmp_recording_"))
            << error;
        EXPECT_TRUE(error.ends_with(std::string(": ") + reason)) << error;
        // The failed start leaves the recorder idle.
        EXPECT_FALSE(TSAny::convert<bool>(Tessaron::getValue(uri, "isRecording").value()));
        // Idle, "stop" has nothing to save.
        EXPECT_TRUE(Tessaron::callAction(uri, "stop", {}).isSuccess());
        ASSERT_TRUE(Tessaron::destroyEngine("spoolless").isSuccess());
    }
}

TEST(RecorderNode, RealtimeBlocksOnlyCopyIntoTheRing) {
    RecorderNode recorder(0, 2);
    negotiated(recorder, 48000, 2);
    recorder.start();
    PlanarBlock block(2, 480);
    AudioBus bus(&block.buffer);
    // Consuming real-time blocks must not allocate on the audio thread.
    test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        recorder.consume(bus);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
    // Ends the recording; the empty path saves nothing and the result is ignored.
    recorder.stop("", Codec::Wav);
}

TEST(RecorderNode, StopWritesOnlyWhatItCanEncode) {
    test::TemporaryDirectory directory;
    const std::string existing = directory.file("existing.wav");
    const std::vector<std::uint8_t> before{'o', 'l', 'd'};
    ASSERT_TRUE(FileSystem::writeFile(existing, before.data(), before.size()));
    RecorderNode recorder(0, 1);
    negotiated(recorder, 48000, 1);

    // An idle recorder has nothing to save and leaves the existing file alone.
    EXPECT_FALSE(recorder.stop(existing, Codec::Wav));  // idle
    // Each of these codecs is refused at stop, and the old file keeps its three bytes.
    for (const Codec codec : {Codec::Ogg, Codec::Mp3, Codec::Apple}) {
        recorder.start();
        feed(recorder, 1, 48000, 0, 5);
        EXPECT_FALSE(recorder.stop(existing, codec));
        EXPECT_EQ(FileSystem::readFile(existing), before) << codecToString(codec);
    }
    // Nothing recorded: nothing written.
    recorder.start();
    // A recording that received no blocks saves nothing and creates no file.
    EXPECT_FALSE(recorder.stop(directory.file("empty.wav"), Codec::Wav));
    EXPECT_FALSE(FileSystem::exists(directory.file("empty.wav")));
}

TEST(RecorderNode, ConstructionChecksTheChannelsAndTakesItsDefaults) {
    // 0 and 65 channels are out of range for both constructors; 64 is accepted.
    for (unsigned int channels : {0u, 65u}) {
        EXPECT_THROW(RecorderNode(0, channels), std::out_of_range) << channels;
        EXPECT_THROW(RecorderNode(TSAnyMap{{"numberOfRecordedChannels", TSAny(channels)}}), std::out_of_range);
    }
    EXPECT_NO_THROW(RecorderNode(0, 64));

    // The defaults of an empty configuration: one channel at 44100 Hz.
    RecorderNode configured{TSAnyMap{}};
    EXPECT_EQ(configured.getType(), "RecorderNode");
    EXPECT_EQ(configured.getNumberOfRecordedChannels(), 1u);
    EXPECT_EQ(configured.getRecordingSampleRate(), 44100u);
    // The format check: the channel count must match; a wide recording converts no rate.
    AudioBusFormat stereo(48000, 2, 480);
    // A two-channel bus does not match a one-channel recorder.
    EXPECT_FALSE(configured.setBusFormat(stereo));
    RecorderNode wide(44100, 3);
    AudioBusFormat wideAt48k(48000, 3, 480);
    // Three channels at 44100 Hz on a 48000 Hz bus would need rate conversion, so the format is
    // refused.
    EXPECT_FALSE(wide.setBusFormat(wideAt48k));
    // Rate 0 takes the bus's at negotiation.
    RecorderNode follower(0, 2);
    negotiated(follower, 22050, 2);
    // A recorder built with rate 0 takes on 22050 Hz from the bus.
    EXPECT_EQ(follower.getRecordingSampleRate(), 22050u);
}

TEST(RecorderNode, ValuesAndActionsKeepPathsInsideTheAssetDirectories) {
    RecorderNode recorder{TSAnyMap{{"numberOfRecordedChannels", TSAny(1)}, {"recordingSampleRate", TSAny(48000)}}};
    negotiated(recorder, 48000, 1);
    // The default output path, held as an alias.
    EXPECT_EQ(TSAny::convert<std::string>(recorder.getValue("outputFilePath").value()), "@output/recording.wav");
    EXPECT_TRUE(TSAny::convert<bool>(recorder.getValue("isRealTime").value()));
    EXPECT_FALSE(TSAny::convert<bool>(recorder.getValue("isRecording").value()));

    // A ".." escape, an absolute path elsewhere, and a relative path with no alias are all
    // refused.
    for (const std::string& outside : {std::string("@output/../escape.wav"), std::string("/tmp/escape.wav"),
                                      std::string("relative.wav")}) {
        EXPECT_EQ(errorOf(recorder.setValue("outputFilePath", TSAny(outside))),
                  "Path is outside the asset directories: " + outside);
    }
    // Refused paths leave the earlier value in place.
    EXPECT_EQ(TSAny::convert<std::string>(recorder.getValue("outputFilePath").value()), "@output/recording.wav");

    // Idle, "stop" has nothing to save and says so by succeeding.
    EXPECT_TRUE(recorder.callAction("stop", {}).isSuccess());
    ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
    EXPECT_TRUE(TSAny::convert<bool>(recorder.getValue("isRecording").value()));
    // The writer mode is locked while recording.
    EXPECT_EQ(errorOf(recorder.setValue("isRealTime", TSAny(false))), "isRealTime cannot change while recording.");
    // The canonical form matches the resolved directory that appears in the error texts.
    const std::string output = std::filesystem::canonical(sdkDirectory() + "/output").string();
    // Nothing recorded cannot be saved: the action says so, and why.
    EXPECT_EQ(errorOf(recorder.callAction("stop", {})),
              "Could not save recording to " + output + "/recording.wav: " + notProcessed);

    ASSERT_TRUE(recorder.setValue("outputFilePath", TSAny("@output/take.wav")).isSuccess());
    ASSERT_TRUE(recorder.setValue("isRealTime", TSAny(false)).isSuccess());
    // The start result is ignored; 10 blocks of 480 frames give the 4800 frames expected below.
    recorder.callAction("start", {});
    feed(recorder, 1, 48000, 0, 10);
    ASSERT_TRUE(recorder.callAction("stop", {}).isSuccess());
    expectContiguousSignal(output + "/take.wav", 1, 0, 4800, 48000);
}

// A stop that saves nothing answers why: a recorder the graph never runs, one whose blocks all
// went elsewhere, a file that cannot be created.
TEST(RecorderNode, AStopThatSavesNothingAnswersWhy) {
    // inputNode -> outputNode; tone -> recorder, joined to neither, never runs.
    const std::unique_ptr<AudioGraph> graph = test::startGraph(R"({"nodes": [
        {"type": "Tessaron.SineGenerator", "objectID": "tone"},
        {"type": "Tessaron.Recorder", "objectID": "recorder", "configuration": {"recordingSampleRate": 48000}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"},
                        {"sourceNode": "tone", "destinationNode": "recorder"}]})");
    // The recorder and its tone are joined to neither the input nor the output, so processBuffer
    // never runs them.
    auto& offPath = test::nodeOf<RecorderNode>(*graph, "recorder");
    ASSERT_TRUE(offPath.callAction("start", {}).isSuccess());
    PlanarBlock input(1, 480, 48000);
    PlanarBlock output(1, 480, 48000);
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    }
    const std::string outputDirectory = std::filesystem::canonical(sdkDirectory() + "/output").string();
    EXPECT_EQ(errorOf(offPath.callAction("stop", {})),
              "Could not save recording to " + outputDirectory + "/recording.wav: " + notProcessed);

    // A recorder outside any graph, with one channel at 48 kHz.
    RecorderNode unwritable{TSAnyMap{{"recordingSampleRate", TSAny(48000)}}};
    negotiated(unwritable, 48000, 1);
    // The path is accepted although its folder does not exist; the failure shows only when stop
    // writes.
    ASSERT_TRUE(unwritable.setValue("outputFilePath", TSAny("@output/no-such-folder/take.wav")).isSuccess());
    ASSERT_TRUE(unwritable.setValue("isRealTime", TSAny(false)).isSuccess());
    unwritable.start();
    feed(unwritable, 1, 48000, 0, 2);
    EXPECT_EQ(errorOf(unwritable.callAction("stop", {})),
              "Could not save recording to " + outputDirectory +
                  "/no-such-folder/take.wav: could not create a file in its directory: No such file or directory");
}

TEST(RecorderNode, AStopActionWhosePathLeftTheAssetDirectoriesStopsNothing) {
    RecorderNode recorder{TSAnyMap{}};
    negotiated(recorder, 44100, 1);
    ASSERT_TRUE(recorder.setValue("outputFilePath", TSAny("@output/redirected.wav")).isSuccess());
    // A link placed after the path was accepted points outside.
    test::TemporaryDirectory elsewhere;
    // The link is placed at the accepted destination and points outside the asset directories.
    std::filesystem::create_symlink(elsewhere.file("stolen.wav"), sdkDirectory() + "/output/redirected.wav");
    recorder.start();
    feed(recorder, 1, 44100, 0, 3, 441);
    // stop checks the path again and refuses it.
    EXPECT_EQ(errorOf(recorder.callAction("stop", {})),
              "Path is outside the asset directories: @output/redirected.wav");
    // The refused stop leaves the recording running.
    EXPECT_TRUE(recorder.getIsRecording());
    // Nothing was written through the link.
    EXPECT_FALSE(FileSystem::exists(elsewhere.file("stolen.wav")));
    std::filesystem::remove(sdkDirectory() + "/output/redirected.wav");
    // Once the link is gone, the same stop succeeds.
    EXPECT_TRUE(recorder.callAction("stop", {}).isSuccess());
}

} // namespace
} // namespace tessaron
