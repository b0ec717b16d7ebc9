/*
 * Tests the node that wraps a single-bus source run at its own sample rate, pulling inner blocks
 * as needed and converting them to fill each outer block. CountingSource accepts any format,
 * counts its calls, writes one nonzero sample and returns a fixed answer, which lets tests count
 * pulls and force failure. Tests check the ratio of pulls to outer blocks and that steady-state
 * processing allocates nothing. They also check that a block which cannot be filled comes out
 * silent after a bounded number of pulls, and that the wrapped node must be a single-bus source.
 */
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/resampling/ResampledSourceNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const resampledSourceNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// A source that takes any format and counts its blocks; produce answers `answer`.
class CountingSource : public SingleBusAudioSourceNode {
public:
    explicit CountingSource(bool answer) : answer(answer) {}
    bool setBusFormat(AudioBusFormat&) override { return true; }
    bool produce(AudioBus& output) override {
        ++blocks;
        // The failure test's output starts at 9.0, so the silence it finds shows the node zeroed
        // both that fill and this sample.
        output.buffer->setSample(0, 0, 1.0f);
        return answer;
    }
    unsigned int blocks = 0;

private:
    bool answer;
};

class ResampledSourceNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(ResampledSourceNodeTest, AWrappedSourceAt16kHzIsAskedOnceEveryThreeOuterBlocks) {
    // resampled(16 kHz) { constant 0.5 } -> out (48 kHz, 480 frames)
    const auto graph = test::startGraph(R"({"nodes": [{"id": "rs", "type": "Tessaron.ResampledSource",
        "config": {"sampleRate": 16000, "node": {"type": "Test.Constant", "config": {"value": 0.5}}}}],
        "connections": [{"sourceNode": "rs", "destinationNode": "outputNode"}]})");
    auto& resampled = test::nodeOf<ResampledSourceNode>(*graph, "rs");
    auto* constant = dynamic_cast<test::ConstantSourceTestNode*>(resampled.getSourceNode());
    ASSERT_NE(constant, nullptr);

    PlanarBlock output(2, 480, 48000);
    // The first block negotiates and allocates, so it runs before the counter starts.
    ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));
    test::AllocationCounter allocations;
    for (int block = 1; block < 300; ++block) {
        ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    // 300 outer blocks need 48000 frames at 16 kHz: 100 pulls of 480 frames, one more for the
    // converter's delay.
    EXPECT_GE(constant->counters.blocks.load(), 100u);
    EXPECT_LE(constant->counters.blocks.load(), 101u);
    for (unsigned int c = 0; c < 2; ++c) {
        for (unsigned int f = 0; f < 480; ++f) {
            ASSERT_NEAR(output.samples[c][f], 0.5f, 1e-6f) << c << "," << f;
        }
    }
}

// A block the node cannot fill returns false with zeroed output instead of looping on the wrapped
// source.
TEST_F(ResampledSourceNodeTest, BlocksThatCannotBeFilledAreSilentAndNeverSpin) {
    struct Case {
        const char* name;
        bool wrappedAnswer;
        unsigned int internalRate;
        unsigned int expectedPulls;
    };
    const Case cases[] = {
        {"the wrapped source fails", false, 16000, 1},
        // 100 Hz to 48 kHz is beyond the converter's ratios: nothing ever comes out. Three pulls
        // (one the rates need, two spare), then the block gives up.
        {"conversions yield nothing", true, 100, 3},
    };
    for (const Case& c : cases) {
        CountingSource wrapped(c.wrappedAnswer);
        ResampledSourceNode node;
        node.setSourceNode(&wrapped);
        node.setInternalSampleRate(c.internalRate);
        // A mono block of 16 frames at 48 kHz, prefilled with 9.0.
        PlanarBlock output(1, 16, 48000, 9.0f);
        AudioBus bus(&output.buffer);
        EXPECT_FALSE(node.produce(bus)) << c.name;
        EXPECT_TRUE(output.isSilent()) << c.name;
        EXPECT_EQ(wrapped.blocks, c.expectedPulls) << c.name;
    }
}

TEST_F(ResampledSourceNodeTest, TheWrappedNodeMustBeASingleBusSource) {
    test::CapturingLogDestination log(LogLevel::Error);
    // Test.Capture is a sink, so it is refused and no wrapped node is kept.
    const ResampledSourceNode node(TSAnyMap{{"node", TSAny(TSAnyMap{{"type", TSAny("Test.Capture")}})}});
    EXPECT_EQ(node.getSourceNode(), nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"[ResampledSourceNode] The node is not a SingleBusAudioSourceNode."});

    ResampledSourceNode unset;
    AudioBusFormat format(48000, 1, 480);
    log.clear();
    // Without a wrapped source, negotiation fails with a log.
    EXPECT_FALSE(unset.setBusFormat(format));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[ResampledSourceNode] SourceNode was not set."});
}

} // namespace
} // namespace tessaron
