/*
 * Checks that an AudioGraph handed blocks whose frame count changes from block to block keeps its
 * negotiated formats, allocates nothing once settled, and keeps time-based state (gain glides,
 * timers, an own-rate graph) running across the changes. AlternatingBlocks holds one 480-frame and
 * one 481-frame planar block per side and picks between them by block parity, so every call
 * differs in length from the one before. Each test builds a graph from JSON or by hand and runs
 * blocks through it. It then checks allocation counts from AllocationCounter, the format requests
 * counted by a probe node, or the samples that come out.
 */
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/nodes/diagnostics/TapAudioNode.h"
#include "tessaron/nodes/transport/CounterNode.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphBlockLengthTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// Blocks of 480 and 481 frames in turn, as a host whose block size varies hands them.
struct AlternatingBlocks {
    AlternatingBlocks(unsigned int inputChannels, unsigned int outputChannels, unsigned int sampleRate = 48000)
        : in{PlanarBlock(inputChannels, 480, sampleRate), PlanarBlock(inputChannels, 481, sampleRate)},
          out{PlanarBlock(outputChannels, 480, sampleRate), PlanarBlock(outputChannels, 481, sampleRate)} {}

    // Block number `block` through the graph; its output stays in outputOf(block).
    bool run(AudioGraph& graph, int block) {
        // Even blocks use the 480-frame pair and odd blocks the 481-frame pair, so any two
        // consecutive calls change the length.
        PlanarBlock& input = in[block % 2];
        PlanarBlock& output = out[block % 2];
        // A side built with zero channels is passed as nullptr, so a graph with no output side
        // gets no output list; the timer test builds its blocks with 0 output channels for this
        // reason.
        return graph.processBuffer(input.buffer.getNumberOfChannels() > 0 ? &input.buffer : nullptr,
                                   output.buffer.getNumberOfChannels() > 0 ? &output.buffer : nullptr);
    }
    PlanarBlock& outputOf(int block) { return out[block % 2]; }

    PlanarBlock in[2];
    PlanarBlock out[2];
};

class AudioGraphBlockLengthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(AudioGraphBlockLengthTest, ALengthChangeKeepsTheNegotiationAndAllocatesNothing) {
    // in -> probe -> gain -> out, 2 channels
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "probe", "type": "Test.Passthrough"}, {"id": "gain", "type": "Tessaron.Gain"}],
      "connections": [{"sourceNode": "inputNode", "destinationNode": "probe"},
        {"sourceNode": "probe", "destinationNode": "gain"}, {"sourceNode": "gain", "destinationNode": "outputNode"}]})");
    auto& probe = dynamic_cast<test::ScalingTestNode&>(*graph->getAudioNodeByID("probe"));
    AlternatingBlocks blocks(2, 2);
    blocks.in[0].fill(0.0f);
    blocks.in[1].fill(1000.0f);
    ASSERT_TRUE(blocks.run(*graph, 0));  // negotiates
    ASSERT_TRUE(blocks.run(*graph, 1));  // the first change may take what a thread keeps
    constexpr int changes = 200;
    // The counter starts only after the negotiating block and the first length change, so only the
    // 200 steady changes are measured.
    test::AllocationCounter allocations;
    for (int block = 2; block < 2 + changes; ++block) {
        ASSERT_TRUE(blocks.run(*graph, block)) << "block " << block;
    }
    EXPECT_EQ(allocations.threadCount(), 0u) << "per change: " << allocations.threadCount() / double(changes);
    // A single format request means none of the 200 length changes led to a new negotiation.
    EXPECT_EQ(probe.counters.formatRequests.load(), 1u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(blocks.out[i].samples, blocks.in[i].samples);
        // The loop's last block is 201, which is odd, so the probe's last buffer is the 481-frame
        // one.
        EXPECT_EQ(probe.lastOutputBuffer->getNumberOfFrames(), 481u);
    }
}

TEST_F(AudioGraphBlockLengthTest, AGainGlideGoesOnAcrossLengthChanges) {
    // in -> gain -> out, mono, the input a constant 1
    const auto graph = test::startGraph(R"({"nodes": [{"id": "gain", "type": "Tessaron.Gain"}],
      "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
        {"sourceNode": "gain", "destinationNode": "outputNode"}]})");
    AlternatingBlocks blocks(1, 1);
    blocks.in[0].fillConstant(1.0f);
    blocks.in[1].fillConstant(1.0f);
    std::vector<float> heard;
    for (int block = 0; block < 40; ++block) {  // 0.4 s, the glide takes 0.1 s
        // The target is set at block 2, after lengths have already alternated, so the glide runs
        // across blocks of both lengths.
        if (block == 2) {
            ASSERT_TRUE(graph->getNodeByID("gain")->setValue("gain", TSAny(0.2f)).isSuccess());
        }
        ASSERT_TRUE(blocks.run(*graph, block));
        const std::vector<float>& samples = blocks.outputOf(block).samples[0];
        heard.insert(heard.end(), samples.begin(), samples.end());
    }
    // Consecutive samples are compared across block boundaries too, so a glide that restarted or
    // snapped at a length change would show up as one large step.
    float largestStep = 0.0f;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        largestStep = std::max(largestStep, std::fabs(heard[i] - heard[i - 1]));
    }
    // A 0.8 glide over 4800 samples moves about 0.00017 a sample; a snap moves 0.8 at once.
    EXPECT_LT(largestStep, 0.001f);
    // The 0.1 s glide ends long before 0.4 s, so the last sample must sit at the target.
    EXPECT_NEAR(heard.back(), 0.2f, 1e-6f);
}

TEST_F(AudioGraphBlockLengthTest, ATimerFiringOnStartFiresOnceHoweverTheLengthChanges) {
    // in -> timer (100 ms, fires on start); timer "tick" -> counter "increment"
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 100, "fireOnStart": true}},
        {"id": "counter", "type": "Tessaron.Counter"}],
      "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}],
      "dataConnections": [{"source": "timer/events/tick", "destination": "counter/actions/increment"}]})");
    AlternatingBlocks blocks(1, 0);
    for (int block = 0; block < 200; ++block) {  // 96100 frames: just over 2 s
        ASSERT_TRUE(blocks.run(*graph, block));
    }
    // 96100 / 4800 gives 20 whole intervals, and the fire on start adds one, for 21.
    EXPECT_EQ(test::nodeOf<CounterNode>(*graph, "counter").getCount(), 21);  // on start, then every 4800 frames
}

TEST_F(AudioGraphBlockLengthTest, AnOwnRateGraphTakesDeviceBlocksOfChangingLengthWithoutAllocating) {
    // device 48 kHz -> [44.1 kHz x 512: in -> gain -> out] -> device
    const auto graph = test::startGraph(R"({"sampleRate": 44100, "bufferSize": 512,
      "nodes": [{"id": "gain", "type": "Tessaron.Gain"}],
      "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
        {"sourceNode": "gain", "destinationNode": "outputNode"}]})");
    AlternatingBlocks blocks(1, 1);
    blocks.in[0].fillConstant(0.5f);
    blocks.in[1].fillConstant(0.5f);
    // These warm-up blocks let the first negotiation and the first length changes happen before
    // allocations are counted.
    for (int block = 0; block < 4; ++block) {
        ASSERT_TRUE(blocks.run(*graph, block));
    }
    constexpr int changes = 200;
    int silent = 0;
    test::AllocationCounter allocations;
    for (int block = 4; block < 4 + changes; ++block) {
        ASSERT_TRUE(blocks.run(*graph, block));
        // Every counted block must carry signal, so no device block of either length may come out
        // of the rate conversion as silence.
        silent += blocks.outputOf(block).isSilent() ? 1 : 0;
    }
    EXPECT_EQ(allocations.threadCount(), 0u) << "per change: " << allocations.threadCount() / double(changes);
    EXPECT_EQ(silent, 0);
}

TEST_F(AudioGraphBlockLengthTest, ATapCopiesShorterBlocksInItsStorageAndIsNegotiatedAgainForLongerOnes) {
    // in -> probe -> tap
    AudioGraph graph("g", TSAnyMap{{"numberOfOutputs", TSAny(0u)}});
    auto& probe = dynamic_cast<test::ScalingTestNode&>(*graph.getAudioNodeByID(
        graph.addNode(TSAnyMap{{"id", TSAny("probe")}, {"type", TSAny("Test.Passthrough")}}).value()));
    // The tap lives on the stack, so the test stops the graph and removes the tap before it goes
    // out of scope.
    TapAudioNode tap;
    ASSERT_TRUE(graph.addNode(tap, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, probe, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(probe, std::nullopt, tap, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    // The order matters: 512 negotiates, 256 fits the storage already negotiated and keeps it, and
    // 1024 does not fit and forces a second negotiation.
    for (const unsigned int frames : {512u, 256u, 1024u}) {
        PlanarBlock input(2, frames, 48000, 7.0f);
        ASSERT_TRUE(graph.processBuffer(&input.buffer, nullptr)) << frames;
        const AudioBuffer<float>& tapped = *tap.getTappedBuffer();
        // The tapped buffer reports the frame count of the current block even when it is copied
        // into larger storage.
        ASSERT_EQ(tapped.getNumberOfFrames(), frames);
        // Checking the last frame of channel 1 shows the copy reached the end of each block.
        EXPECT_EQ(tapped.getReadPointer(1)[frames - 1], input.samples[1][frames - 1]) << frames;
    }
    EXPECT_EQ(probe.counters.formatRequests.load(), 2u);  // 256 kept the negotiation, 1024 did not
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.removeNode(tap).isSuccess());
}

} // namespace
} // namespace tessaron
