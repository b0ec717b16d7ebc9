/*
 * Tests the node that wraps a single-bus sink and runs it at its own sample rate, converting the
 * outer blocks before they reach the sink. The suite registers test node types so graphs built
 * from JSON, and the node's own "node" setting, can create a capture sink, which the tests then
 * read directly. Tests check the ratio of inner to outer blocks, that steady-state processing
 * allocates nothing, that channels stay apart, how a failed wrapped-node configuration stops the
 * rest of the configuration, and the negotiation rules on wrapped node, rate, channels and ring
 * capacity.
 */
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"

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

[[maybe_unused]] const auto* const resampledSinkNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

class ResampledSinkNodeTest : public ::testing::Test {
protected:
    // Installed once per suite so "Test.Capture" and the other test types can be created by name.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(ResampledSinkNodeTest, AWrappedSinkAt16kHzGetsWholeBlocksOneOuterBlockInThree) {
    // in (48 kHz, 480 frames, stereo) -> resampled(16 kHz) { capture }
    const auto graph = test::startGraph(R"({"nodes": [{"id": "rs", "type": "Tessaron.ResampledSink",
        "config": {"sampleRate": 16000, "node": {"type": "Test.Capture"}}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "rs"}]})");
    auto& resampled = test::nodeOf<ResampledSinkNode>(*graph, "rs");
    auto* capture = dynamic_cast<test::CaptureTestNode*>(resampled.getSinkNode());
    ASSERT_NE(capture, nullptr);
    // The wrapped sink is owned by the resampled node, which is its parent object.
    EXPECT_EQ(capture->getParentObject(), &resampled);

    PlanarBlock input(2, 480, 48000);
    input.samples[0].assign(480, 0.25f);  // distinct channels show a swap
    input.samples[1].assign(480, -0.5f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    // The first block negotiates: the sink runs at 16 kHz with the outer channel count and the
    // same 480-frame block, so each inner block gathers three outer blocks' worth of audio.
    EXPECT_EQ(capture->getNegotiatedFormat(), AudioBusFormat(16000, 2, 480));

    // Counting starts after the first block, so negotiation and set-up allocations are excluded;
    // the next 299 blocks must allocate nothing on this thread.
    test::AllocationCounter allocations;
    for (int block = 1; block < 300; ++block) {
        ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    // 300 outer blocks carry 144000 frames, 48000 at 16 kHz: 100 blocks, less the converter's
    // delay of a frame or so.
    EXPECT_GE(capture->counters.blocks.load(), 99u);
    EXPECT_LE(capture->counters.blocks.load(), 100u);
    const auto captured = capture->captured();
    // Both channels hold their own constants throughout the first captured block, so the
    // conversion neither mixes nor swaps them.
    for (unsigned int f = 0; f < 480; ++f) {
        ASSERT_NEAR(captured[0][f], 0.25f, 1e-6f) << f;
        ASSERT_NEAR(captured[1][f], -0.5f, 1e-6f) << f;
    }
}

TEST_F(ResampledSinkNodeTest, AFailedNodeConfigurationLeavesNoWrappedNodeAndEndsTheWalk) {
    struct Case {
        const char* name;
        TSAnyMap node;
        std::string message;
    };
    // Both cases fail while the wrapped node is being created, each with its own single logged
    // error.
    const Case cases[] = {
        {"a processor", TSAnyMap{{"type", TSAny("Test.Gain2")}},
         "[ResampledSinkNode] The node is not a SingleBusAudioSinkNode."},
        {"an unknown type", TSAnyMap{{"type", TSAny("Test.Nothing")}},
         "[ResampledSinkNode] Could not create node: Could not create node with type \"Test.Nothing\"."},
    };
    for (const Case& c : cases) {
        test::CapturingLogDestination log(LogLevel::Error);
        // "sampleRate" and "zone" come after "node": neither is applied nor logged.
        ResampledSinkNode node(TSAnyMap{{"node", TSAny(c.node)}, {"sampleRate", TSAny(16000)}, {"zone", TSAny(1)}});
        EXPECT_EQ(node.getSinkNode(), nullptr) << c.name;
        EXPECT_EQ(node.getInternalSampleRate(), 0u) << c.name;
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message}) << c.name;
    }
    test::CapturingLogDestination log(LogLevel::Error);
    // Without a "node" key every key is read: the rate is applied and the unknown "zone" is
    // logged.
    const ResampledSinkNode node(TSAnyMap{{"sampleRate", TSAny(8000)}, {"zone", TSAny(1)}});
    EXPECT_EQ(node.getInternalSampleRate(), 8000u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[ResampledSinkNode] Unknown parameter: zone"});
}

TEST_F(ResampledSinkNodeTest, NegotiationNeedsAWrappedNodeARateAndBlocksThatFit) {
    test::CaptureTestNode capture;
    struct Case {
        const char* name;
        bool wrapped;
        unsigned int internalRate;
        AudioBusFormat format;
        bool accepted;
        std::string message;
    };
    // Only the last case is accepted; the earlier ones fail before reaching the capture sink, so
    // it ends with the format checked after the loop.
    const Case cases[] = {
        {"no wrapped node", false, 16000, {48000, 1, 480}, false, "[ResampledSinkNode] SinkNode was not set."},
        {"no internal rate", true, 0, {48000, 1, 480}, false, "[ResampledSinkNode] Internal sample rate was not set."},
        {"unset format", true, 16000, {}, false, ""},
        {"three channels", true, 16000, {48000, 3, 480}, false,
         "[ResampledSinkNode] Blocks of more than 2 channels or too many frames for the ring of 48000 samples are not "
         "supported: (sampleRate: 48000, numberOfChannels: 3, numberOfFrames: 480)"},
        {"a block and its conversion overfill the ring", true, 96000, {48000, 2, 8000}, false,
         "[ResampledSinkNode] Blocks of more than 2 channels or too many frames for the ring of 48000 samples are not "
         "supported: (sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 8000)"},
        {"a fitting block", true, 16000, {48000, 2, 8000}, true, ""},
    };
    for (const Case& c : cases) {
        ResampledSinkNode node;
        node.setSinkNode(c.wrapped ? &capture : nullptr);
        node.setInternalSampleRate(c.internalRate);
        AudioBusFormat format = c.format;
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(node.setBusFormat(format), c.accepted) << c.name;
        EXPECT_EQ(format, c.format) << c.name;  // the node's own format stays as it was
        EXPECT_EQ(log.messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
            << c.name;
    }
    EXPECT_EQ(capture.getNegotiatedFormat(), AudioBusFormat(16000, 2, 8000));
}

} // namespace
} // namespace tessaron
