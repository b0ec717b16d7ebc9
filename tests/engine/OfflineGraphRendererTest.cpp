/*
 * Tests an offline renderer that pulls input WAV files through an audio graph, block by block, and
 * writes one file per output bus. Each test builds its graph from a JSON string with graphOf and
 * writes inputs with a known signal or ramp into its own temporary directory. It then runs process
 * directly or through the Tessaron facade, and decodes the results to check rate, channel count,
 * frame count and sample values. Progress callbacks get a user pointer, which the tests use to
 * record block indexes or to destroy an engine mid-render. Paths written as "@output/…" land in
 * the output directory under the SDK environment's temporary directory, which outputDirectory
 * names.
 */
#include "tessaron/engine/OfflineGraphRenderer.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/media/WavComparator.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/nodes/media/RecorderNode.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"
#include "tessaron/nodes/structure/SubgraphSinkNode.h"
#include "tessaron/nodes/structure/SubgraphSourceNode.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/RecordedSignal.h"
#include "support/Sox.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"
#include "support/WavBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registering the environment makes gtest initialize the SDK once, before the first test runs.
// gtest takes ownership of the environment object. The pointer is kept only so that the call runs
// during static initialization.
[[maybe_unused]] const auto* const offlineGraphRendererTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using AudioFile = OfflineGraphRenderer::AudioFile;

// in -> out
constexpr char passthrough[] = R"({"numberOfInputs": 1, "numberOfOutputs": 1,
    "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";
// in -> split -> out 0 and out 1
constexpr char splitter[] = R"({"numberOfInputs": 1, "numberOfOutputs": 2,
    "nodes": [{"type": "Tessaron.BusSplitter", "objectID": "split"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
        {"sourceNode": "split", "destinationNode": "outputNode", "sourceBusIndex": 0, "destinationBusIndex": 0},
        {"sourceNode": "split", "destinationNode": "outputNode", "sourceBusIndex": 1, "destinationBusIndex": 1}]})";
// silence -> out (the graph's input is not read)
constexpr char silence[] =
    R"({"numberOfInputs": 1, "numberOfOutputs": 1, "nodes": [{"type": "Tessaron.Silence", "objectID": "quiet"}],
        "connections": [{"sourceNode": "quiet", "destinationNode": "outputNode"}]})";

// in -> out, and in -> rec, a Recorder of one channel
constexpr char monoRecorderBeside[] = R"({"numberOfInputs": 1, "numberOfOutputs": 1,
    "nodes": [{"type": "Tessaron.Recorder", "objectID": "rec", "configuration": {"numberOfRecordedChannels": 1}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode", "sourceBusIndex": 0},
        {"sourceNode": "inputNode", "destinationNode": "rec", "sourceBusIndex": 0}]})";
// How the graph refuses monoRecorderBeside's first stereo block of 480 frames.
const std::string monoRecorderRefusal =
    "Could not set audio formats for all nodes: Could not set audio format for node 'rec (Tessaron.Recorder)': "
    "Could not set bus formats for sink node: rec (Tessaron.Recorder) input bus formats: [(sampleRate: 48000, "
    "numberOfChannels: 2, numberOfFrames: 480)] (it records 1 channel and its input has 2: set "
    "\"numberOfRecordedChannels\" to 2)";

// Every graph here is built from JSON through the object factory, with nullptr as the second
// argument. The result is owned by the caller.
std::unique_ptr<AudioGraph> graphOf(const std::string& json) {
    return TessaronObjectFactory::createGraph(TSAnyMap::jsonToMap(json), nullptr);
}

// canonical resolves links and relative parts, so the result compares equal to the resolved
// "@output" paths the renderer reports. It throws std::filesystem::filesystem_error if the
// directory does not exist.
std::string outputDirectory() {
    return std::filesystem::canonical(test::InitializedSdkEnvironment::temporaryDirectory() + "/output").string();
}

// Holds a decoded file as interleaved samples with its rate and channel count. For example, 2
// channels and 88200 samples give 44100 frames. A channel count of 0 yields 0 frames instead of a
// division by zero.
struct Decoded {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// The decoder returns the samples and fills in rate and channel count through its out-parameters.
Decoded decode(const std::string& path) {
    Decoded decoded;
    decoded.samples = test::decodeWavFile(path, decoded.rate, decoded.channels);
    return decoded;
}

// A progress callback in plain function-pointer form. Its user pointer must be a
// std::vector<std::uint32_t>* that is still alive when the renderer reports a block.
void recordBlock(std::uint32_t blockIndex, void* userPointer) {
    static_cast<std::vector<std::uint32_t>*>(userPointer)->push_back(blockIndex);
}

// The block indexes the renderer reports, in order.
void recordProgress(OfflineGraphRenderer& renderer, std::vector<std::uint32_t>& blocks) {
    // Only the address of blocks is handed over, so the vector must outlive every render that
    // reports progress through it.
    renderer.setUserPointer(&blocks);
    renderer.setProgressUpdateFunction(recordBlock);
}

// The fixture gives each test a fresh scratch directory for its inputs and for any outputs not
// written under "@output".
class OfflineGraphRendererTest : public ::testing::Test {
protected:
    // Writes the recorded test signal with the given channels, frames and rate. Its frame indexes
    // can be read back modulo test::recordedSignalPeriod, which the tests use to check order and
    // completeness.
    std::string input(const std::string& name, unsigned int channels, unsigned int frames, unsigned int rate) {
        const std::string path = directory.file(name);
        test::writeRecordedSignalWav(path, channels, frames, rate);
        return path;
    }

    // Renders the input through the graph (in and out of that many channels) while the recorder
    // records all through it, started before and stopped after, and answers its recording.
    Decoded recordThroughRender(AudioGraph& graph, RecorderNode& recorder, const std::string& in, unsigned int channels) {
        // "@output/recording.wav" resolves into the output directory, which is where the recording
        // is decoded from after stop.
        EXPECT_TRUE(recorder.setValue("outputFilePath", TSAny("@output/recording.wav")).isSuccess());
        // The recorder starts before the render, so it sees every block from block 0.
        EXPECT_TRUE(recorder.callAction("start", {}).isSuccess());
        // The capture covers construction, render and stop, so any recorder warning at any of
        // these steps is seen.
        test::CapturingLogDestination log(LogLevel::Warning);
        OfflineGraphRenderer renderer;
        // Input and output get the same channel count, so the graph runs with matching buses end
        // to end.
        const Result<void> rendered = renderer.process(graph, {AudioFile(in, Codec::Wav, channels)},
                                                       {AudioFile(directory.file("out.wav"), Codec::Wav, channels)});
        EXPECT_TRUE(rendered.isSuccess()) << errorOf(rendered);
        // Still recording, in the mode it had: a render may come before more real-time blocks.
        EXPECT_TRUE(recorder.getIsRecording());
        EXPECT_TRUE(recorder.getIsRealtime());
        // Stopping saves the recording file that is decoded below.
        EXPECT_TRUE(recorder.callAction("stop", {}).isSuccess());
        // gtest evaluates the streamed front() only when the expectation fails, which means a
        // message exists, so front() never runs on an empty log.
        EXPECT_FALSE(log.contains("[RecorderNode]")) << log.messages().front();
        return decode(outputDirectory() + "/recording.wav");
    }

    // A per-test scratch directory. Its file() gives paths inside it.
    test::TemporaryDirectory directory;
};

// Renders one stereo input through the splitter to two outputs: one at the input's rate and one
// converted to 16000 Hz.
TEST_F(OfflineGraphRendererTest, APassthroughRenderCopiesTheInputAndConvertsAnOutputRate) {
    const std::string in = input("in.wav", 2, 44100, 44100);
    const std::string same = directory.file("same.wav");
    const std::string low = directory.file("low.wav");
    OfflineGraphRenderer renderer;
    // The splitter copies the single input bus onto output buses 0 and 1, one per output file.
    const auto graph = graphOf(splitter);
    const Result<void> rendered =
        renderer.process(*graph, {AudioFile(in)}, {AudioFile(same), AudioFile(low, Codec::Wav, 2, 16000)});
    ASSERT_TRUE(rendered.isSuccess()) << errorOf(rendered);
    // process leaves the graph stopped when it returns.
    EXPECT_FALSE(graph->isRunning());

    // The render runs at the input's rate and the copy is exactly as long as the input.
    const Decoded copy = decode(same);
    EXPECT_EQ(copy.rate, 44100u);
    ASSERT_EQ(copy.channels, 2u);
    ASSERT_EQ(copy.frames(), 44100u);
    // Recovers each frame's signal index. Matching f % period for every f shows no frame was
    // dropped, repeated or reordered.
    const std::vector<long> frames = test::recordedSignalFrames(copy.samples, 2);
    for (std::size_t f = 0; f < 44100; ++f) {
        ASSERT_EQ(frames[f], static_cast<long>(f % test::recordedSignalPeriod)) << "frame " << f;
    }
    // Besides the index check, the comparator finds the copy equal to the input file.
    EXPECT_TRUE(WavComparator::compareFiles(in, same));
    // sox is an independent decoder. Its samples must equal the test decoder's, so the written WAV
    // is read the same by both.
    const std::vector<float> fromSox = test::soxSamples(directory, same);
    EXPECT_EQ(fromSox, copy.samples);

    const Decoded converted = decode(low);
    EXPECT_EQ(converted.rate, 16000u);
    EXPECT_EQ(converted.channels, 2u);
    // One second at 16000 Hz is 16000 frames. The 4-frame tolerance allows the rate converter a
    // few frames more or fewer at the ends.
    EXPECT_NEAR(static_cast<double>(converted.frames()), 16000.0, 4.0);
    // Checks the header rate through sox's info output as well as through the test decoder.
    EXPECT_NE(test::sox({"--i", low}).find("Sample Rate    : 16000"), std::string::npos);
}

// Uses a silent graph with no inputs, so only the set rate, limit and block duration decide how
// many blocks run and how many frames are written.
TEST_F(OfflineGraphRendererTest, BlocksAndProgressFollowTheRateTheDurationAndTheLimit) {
    struct Case {
        const char* name;
        std::uint32_t sampleRate;
        double seconds;
        std::uint32_t bufferDurationMs;
        std::uint32_t blocks;
        std::size_t frames;
    };
    // Worked rows: at 48000 Hz a 10 ms block is 480 frames, so 1 s is 100 blocks. 0.999 s is 47952
    // frames, which is 99 full blocks (47520 frames) plus a partial one, so still 100 blocks. At
    // 22050 Hz a block is 220 frames, so 100 blocks cover 22000 frames and a 101st covers the last
    // 50. At 7 ms a block is 336 frames, and 48000 / 336 is about 142.9, so 143 blocks.
    const Case cases[] = {
        {"one second of 10 ms blocks", 48000, 1.0, 10, 100, 48000},
        {"a limit inside the last block", 48000, 0.999, 10, 100, 47952},
        {"22050 Hz", 22050, 1.0, 10, 101, 22050},
        {"longer blocks", 16000, 0.5, 25, 20, 8000},
        {"blocks that do not divide the limit", 48000, 1.0, 7, 143, 48000},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        OfflineGraphRenderer renderer;
        // With no input files, both the rate and a non-zero limit must be set, or the render is
        // refused.
        renderer.setSampleRate(row.sampleRate);
        renderer.setMaxNumberOfSecondsToRender(row.seconds);
        renderer.setBufferDurationMs(row.bufferDurationMs);
        std::vector<std::uint32_t> seen;
        recordProgress(renderer, seen);
        const std::string out = directory.file("silence.wav");
        const auto graph = graphOf(silence);
        // An empty input list matches the silent graph, whose input bus is never read.
        ASSERT_TRUE(renderer.process(*graph, {}, {AudioFile(out, Codec::Wav, 1)}).isSuccess());
        // Exactly one report per block.
        ASSERT_EQ(seen.size(), row.blocks);
        for (std::uint32_t i = 0; i < row.blocks; ++i) {
            // Indexes start at 0 and rise by one per report.
            ASSERT_EQ(seen[i], i);
        }
        // The last block is cut so that the file holds exactly the limit's frames, not a whole
        // block.
        EXPECT_EQ(decode(out).frames(), row.frames);
    }
}

// Checks that the render stops at whichever comes first: the end of the first input file or the
// time limit.
TEST_F(OfflineGraphRendererTest, TheFirstInputOrTheLimitEndsTheRender) {
    const std::string oneSecond = input("one.wav", 1, 48000, 48000);
    const std::string threeSeconds = input("three.wav", 1, 144000, 48000);
    const std::string out = directory.file("out.wav");
    const auto graph = graphOf(passthrough);
    OfflineGraphRenderer renderer;
    std::vector<std::uint32_t> seen;
    recordProgress(renderer, seen);

    // Only the first input counts; the second plays into a bus the graph does not read.
    const auto twoInputs = graphOf(R"({"numberOfInputs": 2, "numberOfOutputs": 1,
        "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})");
    // One mono output, reused by all three renders, each of which overwrites the file.
    const std::vector<AudioFile> mono{AudioFile(out, Codec::Wav, 1)};
    // The one-second first input ends the render after 100 blocks of 480 frames, although the
    // second input runs three seconds.
    ASSERT_TRUE(renderer
                    .process(*twoInputs,
                             {AudioFile(oneSecond, Codec::Wav, 1), AudioFile(threeSeconds, Codec::Wav, 1)}, mono)
                    .isSuccess());
    // 48000 frames / 480 per block = 100 reports.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(decode(out).frames(), 48000u);

    seen.clear();
    // 0.5 s is 24000 frames, or 50 blocks, well before the three-second input ends.
    renderer.setMaxNumberOfSecondsToRender(0.5);
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(threeSeconds, Codec::Wav, 1)}, mono).isSuccess());
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(decode(out).frames(), 24000u);

    // A limit beyond 2^32 blocks does not wrap to a handful of blocks: the input ends the render.
    seen.clear();
    // 42949673 s at 48000 Hz in 480-frame blocks is 4294967300 blocks, which is 2^32 + 4. A 32-bit
    // block count would wrap to 4 blocks.
    renderer.setMaxNumberOfSecondsToRender(42949673.0);
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(oneSecond, Codec::Wav, 1)}, mono).isSuccess());
    // The one-second input still decides, so 100 blocks.
    EXPECT_EQ(seen.size(), 100u);
}

// Checks frame-exact output lengths around block boundaries, with and without a time limit, for
// two block durations.
TEST_F(OfflineGraphRendererTest, OutputsHoldExactlyTheInputsFramesOrTheLimits) {
    struct Case {
        std::uint32_t inputFrames;
        double seconds;
        std::size_t outputFrames;
    };
    // A limit of 0 means none, since an input is given. 0.2501 s at 48000 Hz is 12004.8 frames,
    // and the row expects 12005. The 1 s limit lies past the 481-frame input, so the input ends
    // the render.
    const Case cases[] = {
        {1, 0, 1}, {479, 0, 479}, {480, 0, 480}, {481, 0, 481}, {480000, 0, 480000},
        // A limit inside a block and one beyond the input.
        {480000, 0.2501, 12005}, {481, 1.0, 481},
    };
    const auto graph = graphOf(passthrough);
    const std::string out = directory.file("out.wav");
    // 10 ms gives 480-frame blocks, so 479, 480 and 481 frames straddle a block edge. 7 ms gives
    // 336-frame blocks, so 480 frames are one full block plus 144.
    for (const std::uint32_t bufferDurationMs : {10u, 7u}) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::to_string(row.inputFrames) + " frames, limit " + std::to_string(row.seconds) + " s, " +
                         std::to_string(bufferDurationMs) + " ms blocks");
            // Each row rewrites in.wav with its own length. The output file is overwritten by each
            // render.
            const std::string in = input("in.wav", 1, row.inputFrames, 48000);
            OfflineGraphRenderer renderer;
            renderer.setBufferDurationMs(bufferDurationMs);
            renderer.setMaxNumberOfSecondsToRender(row.seconds);
            // A fresh renderer per row keeps the block duration and limit from leaking between
            // rows.
            ASSERT_TRUE(renderer.process(*graph, {AudioFile(in, Codec::Wav, 1)}, {AudioFile(out, Codec::Wav, 1)})
                            .isSuccess());
            const Decoded rendered = decode(out);
            ASSERT_EQ(rendered.frames(), row.outputFrames);
            // The input itself to the last frame, no padding.
            const std::vector<long> frames = test::recordedSignalFrames(rendered.samples, 1);
            // The frame count was asserted just above, so this loop covers every written frame.
            for (std::size_t f = 0; f < frames.size(); ++f) {
                ASSERT_EQ(frames[f], static_cast<long>(f % test::recordedSignalPeriod)) << "frame " << f;
            }
        }
    }
}

// A synchronized player whose file is at another rate plays converted samples from the first
// block, the same in every render, also inside a subgraph: a render has no deadline to wait for a
// converter thread against.
TEST_F(OfflineGraphRendererTest, APlayerAtAnotherRatePlaysFromTheFirstBlockInEveryRender) {
    // A slow ramp, frame f at f / 65536, that the 16-bit output file can carry.
    constexpr double step = 1.0 / 65536;
    // 44100 frames is one second at the clip's own rate. The largest value, 44099/65536, is about
    // 0.67, so the ramp stays within full scale.
    std::vector<float> ramp(44100);
    for (std::size_t f = 0; f < ramp.size(); ++f) {
        ramp[f] = static_cast<float>(static_cast<double>(f) * step);
    }
    const std::string clip = directory.file("clip.wav");
    // The clip is written at 44100 Hz, while the render runs at 48000 Hz, so the player must
    // convert it.
    const std::vector<std::uint8_t> bytes = encodeWav(ramp, 44100, 1);
    ASSERT_TRUE(FileSystem::writeFile(clip, bytes.data(), bytes.size()));
    // timeline -> player -> out
    const std::string flat = R"({"numberOfInputs": 0, "numberOfOutputs": 1,
        "nodes": [{"id": "timeline", "type": "Tessaron.Timeline"},
                  {"id": "player", "type": "Tessaron.SynchronizedAudioPlayer"}],
        "connections": [{"sourceNode": "timeline", "destinationNode": "player"},
                        {"sourceNode": "player", "destinationNode": "outputNode"}]})";
    // subgraph(timeline -> player -> out) -> out
    const std::string nested = R"({"numberOfInputs": 0, "numberOfOutputs": 1,
        "nodes": [{"id": "inner", "type": "Tessaron.SubgraphSource", "config": {"graph": )" + flat + R"(}}],
        "connections": [{"sourceNode": "inner", "destinationNode": "outputNode"}]})";
    // 0.25 s at 48000 Hz is 12000 frames. With no inputs, rate and limit are both required.
    const std::string out = directory.file("out.wav");
    OfflineGraphRenderer renderer;
    renderer.setSampleRate(48000);
    renderer.setMaxNumberOfSecondsToRender(0.25);

    // Each placement renders twice on freshly built graphs, so the two results can be compared for
    // repeatability.
    for (const bool inSubgraph : {false, true}) {
        SCOPED_TRACE(inSubgraph ? "in a subgraph" : "in the rendered graph");
        std::vector<std::vector<float>> renders;
        for (int render = 0; render < 2; ++render) {
            // A new graph and player for each render, so no converter state carries over from the
            // previous one.
            const auto graph = graphOf(inSubgraph ? nested : flat);
            // In the nested case, the player and timeline live in the subgraph source's inner
            // graph, not in the rendered graph.
            AudioGraph& players = inSubgraph ? *test::nodeOf<SubgraphSourceNode>(*graph, "inner").getGraph() : *graph;
            auto& player = test::nodeOf<SynchronizedAudioPlayerNode>(players, "player");
            // The clip must be loaded before the render starts so that the first block already has
            // samples.
            player.load(clip, Codec::Wav);
            // Starting the timeline is what lets the synchronized player advance.
            test::nodeOf<TimelineNode>(players, "timeline").start();
            // AudioFile(out) uses the default channel count, so the output is stereo, which the
            // size check below reflects.
            const Result<void> rendered = renderer.process(*graph, {}, {AudioFile(out)});
            ASSERT_TRUE(rendered.isSuccess()) << errorOf(rendered);
            // A graph rendered offline may run in real time later.
            EXPECT_TRUE(player.getIsRealtime());
            renders.push_back(decode(out).samples);
        }
        ASSERT_EQ(renders[0].size(), 2u * 12000u);
        // Both renders of a placement must be sample-identical.
        EXPECT_EQ(renders[1], renders[0]);
        // Frame n at 48000 Hz is frame n * 44100 / 48000 of the ramp, on both channels. The linear
        // converter plays it up to one ramp step late, and the 16-bit file loses up to 2.5 steps
        // more: it scales by 32767 and truncates to a quantum of 2^-15 (two steps).
        for (std::size_t n = 0; n < 12000; ++n) {
            // For example, n = 480 maps to ramp frame 441, so the expected value is 441/65536,
            // give or take 3.5 steps.
            ASSERT_NEAR(renders[0][2 * n], static_cast<double>(n) * 44100.0 / 48000.0 * step, 3.5 * step)
                << "frame " << n;
            // The mono clip plays identically on both output channels.
            ASSERT_EQ(renders[0][2 * n + 1], renders[0][2 * n]) << "frame " << n;
        }
    }
}

// Renders a long stereo input while a recorder in the graph records it, and checks that every
// recorded frame survives.
TEST_F(OfflineGraphRendererTest, ARecorderInTheGraphRecordsALongRenderWithoutLosingAFrame) {
    // 60 s render in well under a second, far more than the recorder's ring holds.
    constexpr std::uint32_t frames = 60 * 48000;
    const std::string in = input("long.wav", 2, frames, 48000);
    // in -> split -> out and recorder
    const auto graph = graphOf(R"({"numberOfInputs": 1, "numberOfOutputs": 1,
        "nodes": [{"type": "Tessaron.BusSplitter", "objectID": "split"},
                  {"type": "Tessaron.Recorder", "objectID": "recorder",
                   "config": {"numberOfRecordedChannels": 2, "recordingSampleRate": 48000}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
            {"sourceNode": "split", "destinationNode": "outputNode", "sourceBusIndex": 0},
            {"sourceNode": "split", "destinationNode": "recorder", "sourceBusIndex": 1}]})");
    // The helper starts the recorder, renders, checks it is still recording in real-time mode,
    // then stops it and decodes the recording.
    const Decoded recorded = recordThroughRender(*graph, test::nodeOf<RecorderNode>(*graph, "recorder"), in, 2);
    ASSERT_EQ(recorded.channels, 2u);
    ASSERT_EQ(recorded.frames(), frames);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (unsigned int c = 0; c < 2; ++c) {
            // Every sample is compared exactly against the signal as a 16-bit file stores it, so a
            // lost or repeated frame anywhere fails.
            ASSERT_EQ(recorded.samples[2 * f + c], test::recordedSignalAfter16Bits(c, f)) << "frame " << f;
        }
    }
}

// A recorder that another node holds records at its own rate through the render too: 30 s of
// input pass far more than its real-time ring (144000 frames) would hold.
TEST_F(OfflineGraphRendererTest, ARecorderThatAnotherNodeHoldsRecordsALongRenderWithoutLosingAFrame) {
    // A slow mono ramp, input frame f at (f - 720000) / 2^20, through the render at 48 kHz; the
    // recorder runs at 16 kHz, so recorded frame n is input frame 3n.
    constexpr std::uint32_t inputFrames = 30 * 48000;
    // 30 s at the recorder's 16000 Hz is 480,000 frames, one for every third input frame.
    constexpr std::uint32_t recordedFrames = 30 * 16000;
    // A step of 2^-20 over 1,440,000 frames spans about -0.687 to +0.687. The ramp is centred on
    // zero so both signs are covered.
    constexpr double step = 1.0 / (1 << 20);
    std::vector<float> ramp(inputFrames);
    for (std::size_t f = 0; f < ramp.size(); ++f) {
        // Input frame f carries (f - 720000) * step. Frame 720000 is zero.
        ramp[f] = static_cast<float>((static_cast<double>(f) - 720000.0) * step);
    }
    const std::string in = directory.file("ramp.wav");
    const std::vector<std::uint8_t> bytes = encodeWav(ramp, 48000, 1);
    ASSERT_TRUE(FileSystem::writeFile(in, bytes.data(), bytes.size()));

    // The recorder records mono at 16000 Hz, a third of the render rate.
    const std::string recorder = R"({"id": "recorder", "type": "Tessaron.Recorder",
        "config": {"numberOfRecordedChannels": 1, "recordingSampleRate": 16000}})";
    // Wraps the given node JSON in a resampled sink running at rate. The wrapped node is spliced
    // in as the sink's "node" configuration.
    const auto resampled = [](const std::string& id, unsigned int rate, const std::string& node) {
        return R"({"id": ")" + id + R"(", "type": "Tessaron.ResampledSink", "config": {"sampleRate": )" +
               std::to_string(rate) + R"(, "node": )" + node + "}}";
    };
    // in -> split -> out and the holder
    const auto splitInto = [](const std::string& holder) {
        // The connection names its destination "holder", so each holder JSON must carry that id.
        return R"({"numberOfInputs": 1, "numberOfOutputs": 1,
            "nodes": [{"type": "Tessaron.BusSplitter", "objectID": "split"}, )" + holder + R"(],
            "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                {"sourceNode": "split", "destinationNode": "outputNode", "sourceBusIndex": 0},
                {"sourceNode": "split", "destinationNode": "holder", "sourceBusIndex": 1}]})";
    };
    // The node a resampled sink wraps.
    const auto wrappedBy = [](AudioNode* sink) { return dynamic_cast<ResampledSinkNode&>(*sink).getSinkNode(); };
    // find locates the recorder, which sits at a different depth in each case.
    struct Case {
        const char* name;
        std::string graph;
        // The recorder in the built graph.
        std::function<AudioNode*(const AudioGraph&)> find;
    };
    // Cases: one converter at 16000 Hz; two converters, 48000 to 24000 to 16000 Hz; and one
    // converter inside a subgraph sink. In the subgraph case the inner "holder" id lives in a
    // separate graph, so it does not clash with the outer one.
    const Case cases[] = {
        {"in a resampled sink", splitInto(resampled("holder", 16000, recorder)),
         [&](const AudioGraph& graph) { return wrappedBy(graph.getAudioNodeByID("holder")); }},
        {"in a resampled sink in a resampled sink", splitInto(resampled("holder", 24000, resampled("r", 16000, recorder))),
         [&](const AudioGraph& graph) { return wrappedBy(wrappedBy(graph.getAudioNodeByID("holder"))); }},
        {"in a resampled sink in a subgraph",
         splitInto(R"({"id": "holder", "type": "Tessaron.SubgraphSink", "config": {"graph":
            {"numberOfInputs": 1, "numberOfOutputs": 0, "nodes": [)" + resampled("holder", 16000, recorder) + R"(],
             "connections": [{"sourceNode": "inputNode", "destinationNode": "holder"}]}}})"),
         [&](const AudioGraph& graph) {
             // In the subgraph case, the resampled sink is looked up in the subgraph sink's own
             // inner graph.
             return wrappedBy(test::nodeOf<SubgraphSinkNode>(graph, "holder").getGraph()->getAudioNodeByID("holder"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto graph = graphOf(c.graph);
        // The reference dynamic_cast throws std::bad_cast if the node found is not a RecorderNode.
        const Decoded recorded = recordThroughRender(*graph, dynamic_cast<RecorderNode&>(*c.find(*graph)), in, 1);
        ASSERT_EQ(recorded.channels, 1u);
        // 30 s at 16000 Hz = 480,000 recorded frames.
        ASSERT_EQ(recorded.frames(), recordedFrames);
        // The linear converters are a few input frames late at most and the 16-bit file is off by
        // up to 2^-15 and its scale (2^-15 of the value): 64 steps. A lost block would be 1440.
        for (std::size_t n = 0; n < recorded.frames(); ++n) {
            // For example, n = 1000 is input frame 3000, so the expected value is (3000 - 720000)
            // * 2^-20, within 64 steps.
            ASSERT_NEAR(recorded.samples[n], (3.0 * static_cast<double>(n) - 720000.0) * step, 64 * step)
                << "frame " << n;
        }
    }
}

// Goes through the engine facade and requires an empty log at warning level and above, with the
// exact frame count written.
TEST_F(OfflineGraphRendererTest, ARenderThatSucceedsLogsNoWarningOrError) {
    // The main job's path: an engine made through the facade renders its input into the output
    // directory. 9600 frames at 48 kHz are 20 whole 10 ms blocks; 9601 leave a last block of 1.
    for (const std::uint32_t frames : {9600u, 9601u}) {
        // 9600 frames ends on a block edge. 9601 adds a final one-frame block.
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string in = input("in.wav", 2, frames, 48000);
        test::CapturingLogDestination log(LogLevel::Warning);
        // Creates an "Offline" engine from a configuration that holds the graph, input files and
        // output files. The result carries the engine's id.
        const Result<std::string> engine = Tessaron::createEngine(TSAnyMap::jsonToMap(
            R"({"type": "Offline", "configuration": {"graph": )" + std::string(passthrough) +
            R"(, "inputFiles": [{"filePath": ")" + in + R"("}], "outputFiles": [{"filePath": "@output/whole.wav"}]}})"));
        ASSERT_TRUE(engine.isSuccess()) << engine.error().message;
        // The "process" action runs the render of the configured files.
        ASSERT_TRUE(Tessaron::callAction(engine.value(), "process", {}).isSuccess());
        // The engine is destroyed before the log is checked, so messages logged during teardown
        // are caught too.
        ASSERT_TRUE(Tessaron::destroyEngine(engine.value()).isSuccess());
        EXPECT_EQ(log.messages(), std::vector<std::string>{});
        // The output holds exactly the input's frames in both cases, including the lone frame of
        // the last block.
        EXPECT_EQ(decode(outputDirectory() + "/whole.wav").frames(), frames);
    }
}

// Checks that the render rate comes from the first input unless setSampleRate overrides it.
TEST_F(OfflineGraphRendererTest, TheRenderRateIsTheFirstInputsUnlessSet) {
    const std::string in = input("in.wav", 1, 44100, 44100);
    const std::string out = directory.file("out.wav");
    const auto graph = graphOf(passthrough);
    OfflineGraphRenderer renderer;
    // The input is given 0 channels, which the renderer accepts here.
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(in, Codec::Wav, 0)}, {AudioFile(out, Codec::Wav, 1)}).isSuccess());
    EXPECT_EQ(decode(out).rate, 44100u);
    // Once a rate is set, the 44100 Hz input is converted to it: one second becomes 48000 frames.
    renderer.setSampleRate(48000);
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(in, Codec::Wav, 0)}, {AudioFile(out, Codec::Wav, 1)}).isSuccess());
    const Decoded converted = decode(out);
    EXPECT_EQ(converted.rate, 48000u);
    EXPECT_EQ(converted.frames(), 48000u);  // the input's length at the render rate
}

// The refusal keeps its text and the log says why the file would not play.
TEST_F(OfflineGraphRendererTest, AnInputFileThatCannotPlayIsRefusedWithItsCauseLogged) {
    // Six channels exceed the player's 2-channel maximum that the expected log names.
    const std::string sixChannels = input("six.wav", 6, 480, 48000);
    const std::string aLaw = directory.file("alaw.wav");
    // A hand-built WAV with a fmt chunk and a data chunk. The expected log names its format tag 6
    // and 8 bits as unsupported.
    const std::vector<std::uint8_t> aLawBytes =
        test::WavBytes().add("fmt ", test::fmtBody(6, 1, 8000, 8)).add("data", {0xD5, 0x55}).bytes();
    ASSERT_TRUE(FileSystem::writeFile(aLaw, aLawBytes.data(), aLawBytes.size()));
    const struct {
        std::string path;
        std::string cause;
    } cases[] = {
        {sixChannels, "[AudioPlayer] " + sixChannels + " has 6 channels; the player plays at most 2."},
        {aLaw, "[WavDecoder] " + aLaw + ": Unsupported format tag 6 with 8 bits."},
    };
    const auto graph = graphOf(passthrough);
    for (const auto& row : cases) {
        // Captured at error level, per row, so each row sees only its own messages.
        test::CapturingLogDestination log(LogLevel::Error);
        OfflineGraphRenderer renderer;
        const std::string out = directory.file("out.wav");
        // The returned error only names the file. The cause appears only in the log, which the
        // next check reads.
        EXPECT_EQ(errorOf(renderer.process(*graph, {AudioFile(row.path)}, {AudioFile(out)})),
                  "Could not load input file: " + row.path);
        EXPECT_TRUE(log.contains(row.cause)) << row.path;
        // A refused input leaves no output file.
        EXPECT_FALSE(FileSystem::exists(out));
    }
}

// Each row must fail with its exact message, leave the graph stopped and write no file.
TEST_F(OfflineGraphRendererTest, RefusalsComeBeforeAnyFileIsWritten) {
    const std::string in = input("in.wav", 2, 4800, 48000);
    const std::string out = directory.file("out.wav");
    struct Case {
        const char* name;
        std::vector<AudioFile> inputs;
        std::vector<AudioFile> outputs;
        std::uint32_t sampleRate;
        std::uint32_t bufferDurationMs;
        double seconds;
        std::string graph;
        std::string error;
    };
    const std::string missing = directory.file("missing.wav");
    // Rows use a rate of 0 to leave the rate unset. Worked rows: 1001 ms at 48000 Hz is 48048
    // frames, over 48000 even though that graph allows 96000. 10 ms is 480 frames, over a
    // 256-frame graph. 999 Hz is below the 1000 Hz minimum.
    const Case cases[] = {
        {"missing input", {AudioFile(missing)}, {AudioFile(out)}, 0, 10, 0, passthrough,
         "Could not load input file: " + missing},
        {"no inputs, no rate", {}, {AudioFile(out)}, 0, 10, 1, silence,
         "sampleRate value must be set on an OfflineGraphRenderer when there are no input files"},
        {"no inputs, no limit", {}, {AudioFile(out)}, 48000, 10, 0, silence,
         "maxNumberOfSecondsToRender value must be set on an OfflineGraphRenderer to a non-zero value when there "
         "are no input files"},
        {"ogg output", {AudioFile(in)}, {AudioFile(out, Codec::Ogg)}, 0, 10, 0, passthrough,
         "Output files are written as wav only: " + out + " asks for ogg."},
        {"no output channels", {AudioFile(in)}, {AudioFile(out, Codec::Wav, 0)}, 0, 10, 0, passthrough,
         "Output files record 1 to 64 channels: " + out + " asks for 0."},
        {"65 output channels", {AudioFile(in)}, {AudioFile(out, Codec::Wav, 65)}, 0, 10, 0, passthrough,
         "Output files record 1 to 64 channels: " + out + " asks for 65."},
        {"three input channels", {AudioFile(in, Codec::Wav, 3)}, {AudioFile(out)}, 0, 10, 0, passthrough,
         "Input files play in at most 2 channels: " + in + " asks for 3."},
        {"converted wide output", {AudioFile(in)}, {AudioFile(out, Codec::Wav, 3, 16000)}, 0, 10, 0, passthrough,
         "Output files of more than 2 channels are written at the render rate: " + out + " asks for 16000 Hz."},
        {"rate too low", {}, {AudioFile(out)}, 999, 10, 1, silence,
         "The render sample rate must be between 1000 and 768000 Hz, got 999."},
        {"no frame in a block", {AudioFile(in)}, {AudioFile(out)}, 0, 0, 0, passthrough,
         "A block of 0 ms at 48000 Hz holds no frame."},
        {"block beyond 48000 frames", {AudioFile(in)}, {AudioFile(out)}, 0, 1001, 0,
         R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfFrames": 96000,
             "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})",
         "A block of 48048 frames exceeds the 48000 frames the graph can take."},
        {"block beyond the pool", {AudioFile(in)}, {AudioFile(out)}, 0, 10, 0,
         R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfFrames": 256,
             "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})",
         "A block of 480 frames exceeds the 256 frames the graph can take."},
        {"own rate, wide output", {AudioFile(in)}, {AudioFile(out, Codec::Wav, 3)}, 0, 10, 0,
         R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfChannels": 4, "sampleRate": 16000,
             "bufferSize": 160, "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})",
         "A graph with its own sample rate takes at most 2 channels per bus."},
        {"an input file short", {AudioFile(in)}, {AudioFile(out)}, 0, 10, 0,
         R"({"numberOfInputs": 2, "numberOfOutputs": 1,
             "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})",
         "The graph has 2 input buses and the render 1 input file (\"inputFiles\"): give one file per bus."},
        {"no output files", {AudioFile(in)}, {}, 0, 10, 0, passthrough,
         "The graph has 1 output bus and the render 0 output files (\"outputFiles\"): give one file per bus."},
        // Refused by the graph at its first block: the answer carries the graph's reason.
        {"an output wider than the graph's buffers", {}, {AudioFile(out, Codec::Wav, 3)}, 48000, 10, 1, silence,
         "The audio graph refused block 0: Negotiated format (sampleRate: 48000, numberOfChannels: 3, "
         "numberOfFrames: 480) of quiet (Tessaron.Silence) exceeds the graph's buffers of 2 channels and 48000 "
         "frames."},
        {"a recorder of another channel count", {AudioFile(in)}, {AudioFile(out)}, 0, 10, 0, monoRecorderBeside,
         "The audio graph refused block 0: " + monoRecorderRefusal},
    };
    // A fresh renderer per row, so earlier settings never carry over.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        OfflineGraphRenderer renderer;
        // Zero values are passed through as given, so the unset cases really are unset.
        renderer.setSampleRate(row.sampleRate);
        renderer.setBufferDurationMs(row.bufferDurationMs);
        renderer.setMaxNumberOfSecondsToRender(row.seconds);
        const auto graph = graphOf(row.graph);
        EXPECT_EQ(errorOf(renderer.process(*graph, row.inputs, row.outputs)), row.error);
        // Every refusal, including those from the graph at block 0, leaves the graph stopped.
        EXPECT_FALSE(graph->isRunning());
        // No row creates the output file, not even the rows refused at the graph's first block.
        EXPECT_FALSE(FileSystem::exists(out));
    }
}

// Checks that a recorder whose input the graph refused reports that refusal when stopped.
TEST_F(OfflineGraphRendererTest, ARecorderWhoseInputWasRefusedSaysSoWhenStopped) {
    const auto graph = graphOf(monoRecorderBeside);
    // The recorder is started without an output path. The stop error below names recording.wav in
    // the output directory.
    Node& recorder = *graph->getNodeByID("rec");
    // Started before the render, so the recorder is recording when its input is refused.
    ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
    OfflineGraphRenderer renderer;
    // A stereo input into the mono recorder: the graph refuses block 0, so the render fails.
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(input("in.wav", 2, 4800, 48000))}, {AudioFile(directory.file("out.wav"))})
                    .isError());
    // Not the hint for a node that no path of connections reaches: this one was reached and refused.
    EXPECT_EQ(errorOf(recorder.callAction("stop", {})),
              "Could not save recording to " + outputDirectory() + "/recording.wav: nothing was recorded: its input "
              "was refused (it records 1 channel and its input has 2: set \"numberOfRecordedChannels\" to 2)");
}

// The first output cannot be created. The error names it, yet the second file is still written in
// full.
TEST_F(OfflineGraphRendererTest, AnOutputThatCannotBeWrittenIsNamedAfterTheOthersAreWritten) {
    const std::string in = input("in.wav", 1, 4800, 48000);
    const std::string written = directory.file("written.wav");
    const std::string unwritable = directory.file("no-such-directory/out.wav");
    const auto graph = graphOf(splitter);
    // The capture uses the default level, so the renderer's message about stopping the recorder is
    // caught.
    test::CapturingLogDestination log;
    OfflineGraphRenderer renderer;
    EXPECT_EQ(errorOf(renderer.process(*graph, {AudioFile(in, Codec::Wav, 1)},
                                       {AudioFile(unwritable, Codec::Wav, 1), AudioFile(written, Codec::Wav, 1)})),
              "Could not write output file: " + unwritable +
                  ": could not create a file in its directory: No such file or directory");
    // The renderer logs that it could not stop the recorder for the unwritable file.
    EXPECT_TRUE(log.contains("[OfflineGraphRenderer] Could not stop recorder."));
    // All 4800 frames reach the writable file despite the other output failing.
    EXPECT_EQ(decode(written).frames(), 4800u);
}

// Pending files (hidden, beside their destination) left behind in the output directory.
std::vector<std::string> pendingOutputEntries() {
    // Collects names in the output directory that begin with a dot.
    std::vector<std::string> pending;
    for (const auto& entry : std::filesystem::directory_iterator(outputDirectory())) {
        // rfind('.', 0) == 0 is a starts-with test. directory_iterator never yields "." or "..".
        if (const std::string name = entry.path().filename().string(); name.rfind('.', 0) == 0) {
            pending.push_back(name);
        }
    }
    return pending;
}

// Checks that each render replaces earlier outputs whole and leaves no dot-named files behind.
TEST_F(OfflineGraphRendererTest, AWholeRenderReplacesEarlierOutputsAndLeavesNoTemporaryFile) {
    const std::string in = input("in.wav", 1, 4800, 48000);
    const auto graph = graphOf(splitter);
    OfflineGraphRenderer renderer;
    const std::vector<AudioFile> outputs{AudioFile(outputDirectory() + "/first.wav", Codec::Wav, 1),
                                         AudioFile(outputDirectory() + "/second.wav", Codec::Wav, 1)};
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(in, Codec::Wav, 1)}, outputs).isSuccess());
    // The bytes of the short render, used to compare the outputs after they have been rewritten.
    const std::vector<std::uint8_t> rendered = FileSystem::readFile(outputs[0].filePath);
    EXPECT_EQ(decode(outputs[0].filePath).frames(), 4800u);
    // Longer files under both names: replaced whole by the shorter render.
    const std::string longer = input("longer.wav", 1, 9600, 48000);
    // A longer render grows both files to 9600 frames.
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(longer, Codec::Wav, 1)}, outputs).isSuccess());
    EXPECT_EQ(decode(outputs[1].filePath).frames(), 9600u);
    // Rendering the short input again must shrink both files back to exactly the earlier bytes,
    // with no leftover tail from the longer render.
    ASSERT_TRUE(renderer.process(*graph, {AudioFile(in, Codec::Wav, 1)}, outputs).isSuccess());
    for (const AudioFile& output : outputs) {
        EXPECT_EQ(FileSystem::readFile(output.filePath), rendered) << output.filePath;
    }
    // No dot-prefixed pending file is left in the output directory.
    EXPECT_EQ(pendingOutputEntries(), std::vector<std::string>{});
}

// Destroys the engine named by the user pointer through the facade at the third block.
void destroyAtTheThirdBlock(std::uint32_t blockIndex, void* userPointer) {
    // Block indexes start at 0, so index 2 is the third block.
    if (blockIndex == 2) {
        // Destroys the engine from inside the progress callback, while process is still running.
        EXPECT_TRUE(Tessaron::destroyEngine(*static_cast<const std::string*>(userPointer)).isSuccess());
    }
}

// Checks that destroying the engine during a render stops it at the next block, returns an error
// and leaves the existing output untouched.
TEST_F(OfflineGraphRendererTest, ARenderWhoseEngineIsDestroyedStopsAtItsNextBlockAndWritesNothing) {
    const std::string in = input("in.wav", 1, 4800, 48000);
    const std::string earlier = input("earlier.wav", 1, 480, 48000);
    const std::string output = outputDirectory() + "/kept.wav";
    // Seeds kept.wav with a 480-frame file so the test can check that the render leaves it alone.
    std::filesystem::copy_file(earlier, output, std::filesystem::copy_options::overwrite_existing);
    // An explicit objectID lets the test find the engine's renderer in the object store.
    const std::string id = "destroyedWhileRendering";
    const Result<std::string> engine = Tessaron::createEngine(TSAnyMap::jsonToMap(
        R"({"type": "Offline", "objectID": ")" + id + R"(", "configuration": {"graph": )" + std::string(passthrough) +
        R"(, "inputFiles": [{"filePath": ")" + in + R"(", "numberOfChannels": 1}],
            "outputFiles": [{"filePath": "@output/kept.wav", "numberOfChannels": 1}]}})"));
    ASSERT_TRUE(engine.isSuccess()) << engine.error().message;
    // The lookup result is checked, then dereferenced to the stored object pointer.
    const auto found = TessaronObjectStore::getInstance().findObjectByID(id);
    ASSERT_TRUE(found);
    // The object created as the "Offline" engine is cast to an OfflineGraphRenderer here. The next
    // assertion checks the cast succeeded.
    auto* renderer = dynamic_cast<OfflineGraphRenderer*>(*found);
    ASSERT_NE(renderer, nullptr);
    // The callback only reads the id, and id outlives the render.
    renderer->setUserPointer(const_cast<std::string*>(&id));
    renderer->setProgressUpdateFunction(destroyAtTheThirdBlock);

    // 4800 frames are 10 blocks of 480, so the render is cut short after block 2 and reports the
    // destruction.
    EXPECT_EQ(errorOf(Tessaron::callAction(id, "process", {})), "The render was stopped: its engine was destroyed.");
    // The earlier file stands, and neither the spool nor a pending file is left.
    EXPECT_EQ(FileSystem::readFile(output), FileSystem::readFile(earlier));
    EXPECT_EQ(pendingOutputEntries(), std::vector<std::string>{});
    // No file starting with "tmp_recording_" may remain in the SDK's temporary directory.
    for (const auto& entry : std::filesystem::directory_iterator(test::InitializedSdkEnvironment::temporaryDirectory())) {
        EXPECT_EQ(entry.path().filename().string().rfind("tmp_recording_", 0), std::string::npos) << entry.path();
    }
    // After destruction, the id no longer resolves to an object.
    EXPECT_EQ(errorOf(Tessaron::getValue(id, "type")).rfind("Could not find object", 0), 0u);
}

// Exercises the renderer's values: input lists, output lists, numeric settings and unknown keys.
TEST_F(OfflineGraphRendererTest, ValuesAppendFilesAndKeepOutputPathsInsideTheAssetDirectories) {
    OfflineGraphRenderer renderer;
    // "volume" is not a known file key. It is logged, and the list is still accepted.
    const TSAnyMap first{{"filePath", TSAny("@user/a.wav")}, {"codec", TSAny("wav")}, {"numberOfChannels", TSAny(1)},
                         {"volume", TSAny(3)}};
    test::CapturingLogDestination log;
    ASSERT_TRUE(renderer.setValue("inputFiles", TSAny(TSAnyVector{TSAny(first)})).isSuccess());
    EXPECT_TRUE(log.contains("[OfflineGraphRenderer::AudioFile] Unknown parameter: volume"));
    const TSAnyMap second{{"filePath", TSAny("b.wav")}};
    // A second setValue of "inputFiles" appends rather than replaces, hence two entries.
    ASSERT_TRUE(renderer.setValue("inputFiles", TSAny(TSAnyVector{TSAny(second)})).isSuccess());
    ASSERT_EQ(renderer.getInputFiles().size(), 2u);
    EXPECT_EQ(renderer.getInputFiles()[0].filePath, "@user/a.wav");  // resolved by the player
    EXPECT_EQ(renderer.getInputFiles()[0].numberOfChannels, 1u);
    // A file given without numberOfChannels gets 2.
    EXPECT_EQ(renderer.getInputFiles()[1].numberOfChannels, 2u);
    // An entry with a "flac" codec and no filePath makes setValue throw std::invalid_argument
    // instead of returning an error.
    EXPECT_THROW(renderer.setValue("inputFiles", TSAny(TSAnyVector{TSAny(TSAnyMap{{"codec", TSAny("flac")}})})),
                 std::invalid_argument);

    // Builds an "outputFiles" value from bare paths.
    const auto outputs = [](std::initializer_list<const char*> paths) {
        TSAnyVector files;
        for (const char* path : paths) {
            files.push_back(TSAny(TSAnyMap{{"filePath", TSAny(path)}}));
        }
        return TSAny(files);
    };
    // An absolute path, a "../" escape and a bare relative path are each refused, even after a
    // valid entry, and the message names the offending path.
    for (const char* outside : {"/tmp/out.wav", "@output/../out.wav", "out.wav"}) {
        EXPECT_EQ(errorOf(renderer.setValue("outputFiles", outputs({"@output/fine.wav", outside}))),
                  std::string("Path is outside the asset directories: ") + outside);
    }
    EXPECT_TRUE(renderer.getOutputFiles().empty());  // a refused list appends nothing
    // A list in which every path is inside "@output" is accepted whole.
    ASSERT_TRUE(renderer.setValue("outputFiles", outputs({"@output/a.wav", "@output/b.wav"})).isSuccess());
    ASSERT_EQ(renderer.getOutputFiles().size(), 2u);
    // Output paths are resolved when set: "@output/b.wav" becomes the canonical output directory
    // plus "/b.wav".
    EXPECT_EQ(renderer.getOutputFiles()[1].filePath, outputDirectory() + "/b.wav");

    // Each numeric key accepts an integer value.
    for (const char* key : {"maxNumberOfSecondsToRender", "sampleRate", "bufferDurationMs"}) {
        ASSERT_TRUE(renderer.setValue(key, TSAny(7)).isSuccess()) << key;
    }
    EXPECT_EQ(renderer.getSampleRate(), 7u);
    EXPECT_EQ(renderer.getBufferDurationMs(), 7u);
    // maxNumberOfSecondsToRender can be read back through getValue. sampleRate, checked next,
    // cannot.
    EXPECT_EQ(TSAny::convert<double>(renderer.getValue("maxNumberOfSecondsToRender").value()), 7.0);
    // sampleRate is settable but not a readable key.
    EXPECT_EQ(errorOf(renderer.getValue("sampleRate")), "Key `sampleRate` is not a valid key.");
    // The renderer implements no "start" action.
    EXPECT_EQ(errorOf(renderer.callAction("start", {})), "Action `start` is not implemented.");
}

// Checks that a graph value whose graph cannot start leaves the previously set graph in place.
TEST_F(OfflineGraphRendererTest, AGraphValueThatCannotStartKeepsThePreviousOne) {
    OfflineGraphRenderer renderer;
    // Setting "graph" builds the graph from the map. The renderer then holds it, and getGraph
    // returns it.
    ASSERT_TRUE(renderer.setValue("graph", TSAny(TSAnyMap::jsonToMap(passthrough))).isSuccess());
    AudioGraph* kept = renderer.getGraph();
    ASSERT_NE(kept, nullptr);
    // A set graph stays stopped until a render runs it.
    EXPECT_FALSE(kept->isRunning());
    // Six connections of 64 channels x 192000 frames: a pool of 281 MiB, refused at start.
    // in -> p1 -> p2 -> p3 -> p4 -> p5 -> out
    const std::string tooLarge = R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfChannels": 64,
        "maxNumberOfFrames": 192000,
        "nodes": [{"type": "Tessaron.Passthrough", "objectID": "p1"},
            {"type": "Tessaron.Passthrough", "objectID": "p2"}, {"type": "Tessaron.Passthrough", "objectID": "p3"},
            {"type": "Tessaron.Passthrough", "objectID": "p4"}, {"type": "Tessaron.Passthrough", "objectID": "p5"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "p1"},
            {"sourceNode": "p1", "destinationNode": "p2"}, {"sourceNode": "p2", "destinationNode": "p3"},
            {"sourceNode": "p3", "destinationNode": "p4"}, {"sourceNode": "p4", "destinationNode": "p5"},
            {"sourceNode": "p5", "destinationNode": "outputNode"}]})";
    // The refusal comes from starting the graph. The error message begins with the buffer size it
    // would need.
    const std::string error = errorOf(renderer.setValue("graph", TSAny(TSAnyMap::jsonToMap(tooLarge))));
    EXPECT_EQ(error.rfind("Could not start audio graph because its buffers would take", 0), 0u) << error;
    // The earlier graph is still the renderer's own, at the same address.
    EXPECT_EQ(renderer.getGraph(), kept);
}

// Exercises the facade: render from configuration, a one-call graph override, a link replacing an
// output path, an escaping path and a bare engine.
TEST_F(OfflineGraphRendererTest, TheFacadeRendersFromTheConfigurationIntoTheOutputDirectory) {
    const std::string in = input("in.wav", 2, 9600, 48000);
    const Result<std::string> engine = Tessaron::createEngine(TSAnyMap::jsonToMap(
        R"({"type": "Offline", "configuration": {"graph": )" + std::string(passthrough) +
        R"(, "inputFiles": [{"filePath": ")" + in + R"("}], "outputFiles": [{"filePath": "@output/render.wav"}]}})"));
    ASSERT_TRUE(engine.isSuccess()) << engine.error().message;
    // The engine reports its type as "Tessaron.Offline".
    EXPECT_EQ(TSAny::convert<std::string>(Tessaron::getValue(engine.value(), "type").value()), "Tessaron.Offline");

    // Renders the configured input into "@output/render.wav".
    ASSERT_TRUE(Tessaron::callAction(engine.value(), "process", {}).isSuccess());
    EXPECT_EQ(decode(outputDirectory() + "/render.wav").frames(), 9600u);

    // A graph for one call: rendered instead of the owned one, which stays.
    const Result<TSAny> once =
        Tessaron::callAction(engine.value(), "process", {{"graph", TSAny(TSAnyMap::jsonToMap(silence))}});
    ASSERT_TRUE(once.isSuccess()) << errorOf(once);
    // The silent graph writes all zeros: 2 channels × 9600 frames, the input's length.
    EXPECT_EQ(decode(outputDirectory() + "/render.wav").samples, std::vector<float>(2 * 9600, 0.0f));

    // A link placed in the output directory since the path was accepted stops the render.
    test::TemporaryDirectory elsewhere;
    // The earlier render.wav is replaced by a link pointing outside the asset directories, after
    // the path had already been accepted.
    std::filesystem::remove(outputDirectory() + "/render.wav");
    std::filesystem::create_symlink(elsewhere.file("stolen.wav"), outputDirectory() + "/render.wav");
    // The render is refused and names the path.
    EXPECT_EQ(errorOf(Tessaron::callAction(engine.value(), "process", {})),
              "Path is outside the asset directories: " + outputDirectory() + "/render.wav");
    // The link's target is never created.
    EXPECT_FALSE(FileSystem::exists(elsewhere.file("stolen.wav")));
    // Removes the link before the engine is destroyed.
    std::filesystem::remove(outputDirectory() + "/render.wav");
    ASSERT_TRUE(Tessaron::destroyEngine(engine.value()).isSuccess());

    // An output path in the configuration that leaves the asset directories fails the creation.
    const Result<std::string> escaping = Tessaron::createEngine(TSAnyMap::jsonToMap(
        R"({"type": "Offline", "configuration": {"outputFiles": [{"filePath": "@output/../render.wav"}]}})"));
    // An escaping output path in the configuration makes engine creation fail, and the message
    // names the path.
    ASSERT_TRUE(escaping.isError());
    EXPECT_EQ(escaping.error().message,
              "Could not create engine: Path is outside the asset directories: @output/../render.wav");

    // A type of "OfflineGraphRenderer" with no configuration creates an engine that has no graph.
    const Result<std::string> bare = Tessaron::createEngine({{"type", TSAny("OfflineGraphRenderer")}});
    ASSERT_TRUE(bare.isSuccess());
    // A render with no graph set and none passed is refused.
    EXPECT_EQ(errorOf(Tessaron::callAction(bare.value(), "process", {})), "Audio graph is not set.");
    // A map with only "configuration": 3 is passed as the per-call graph. Building a graph from it
    // fails.
    const TSAnyMap notAGraph{{"configuration", TSAny(3)}};
    EXPECT_EQ(errorOf(Tessaron::callAction(bare.value(), "process", {{"graph", TSAny(notAGraph)}})),
              "Could not create audio graph.");
    // The bare engine is destroyed successfully after its failed calls.
    EXPECT_TRUE(Tessaron::destroyEngine(bare.value()).isSuccess());
}

} // namespace
} // namespace tessaron
