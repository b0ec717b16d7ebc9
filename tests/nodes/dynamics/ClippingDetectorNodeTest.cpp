/*
 * Checks that the clipping detector reports a verdict for the most recent block only, both inside
 * a started graph fed by the graph's input node and when called directly. The graph test cycles a
 * clean block, an over-full-scale block and a flat-topped block through one mono connection. The
 * direct test shows that only mono formats are accepted and that a bus without a buffer resets the
 * result to no clipping.
 */
#include "tessaron/nodes/dynamics/ClippingDetectorNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest so the SDK is set up before any test here runs; the
// pointer is kept only so the call happens during static initialisation.
[[maybe_unused]] const auto* const clippingDetectorNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// in (mono) -> detector: the verdict is the last block's, not the worst so far.
TEST(ClippingDetectorNode, AnswersTheVerdictOfTheLastBlock) {
    const auto graph = test::startGraph(R"({"nodes": [{"id": "clip", "type": "Tessaron.ClippingDetector"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "clip"}]})");
    const ClippingDetectorNode& detector = test::nodeOf<ClippingDetectorNode>(*graph, "clip");
    EXPECT_EQ(detector.getType(), "Tessaron.ClippingDetector");
    EXPECT_EQ(ClippingDetectorNode().getType(), "");  // no type text of its own
    EXPECT_EQ(detector.getResult(), 0);

    test::PlanarBlock input(1, 64);
    for (unsigned int f = 0; f < 64; ++f) {
        // Values step 0, 0.001 … 0.009 and then repeat, so no two neighbouring samples are equal
        // and none comes near full scale.
        input.samples[0][f] = 0.001f * static_cast<float>(f % 10);
    }
    // Saved so that a later block can be made clean again after single samples are overwritten.
    const std::vector<float> clean = input.samples[0];
    input.samples[0][30] = 1.5f;
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    EXPECT_EQ(detector.getResult(), ClippingDetector::OverFullScale);
    // A clean block after a clipping one reports NoClipping, so an earlier bad block does not
    // stick.
    input.samples[0] = clean;
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    EXPECT_EQ(detector.getResult(), ClippingDetector::NoClipping);
    // Three equal neighbours at -0.9 are below full scale in magnitude, yet they are reported as
    // FlatTop.
    input.samples[0][40] = input.samples[0][41] = input.samples[0][42] = -0.9f;
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    EXPECT_EQ(detector.getResult(), ClippingDetector::FlatTop);

    // Stereo does not negotiate.
    test::PlanarBlock stereo(2, 64);
    // The graph negotiated one channel, so a two-channel block is refused.
    EXPECT_FALSE(graph->processBuffer(&stereo.buffer, nullptr));
}

TEST(ClippingDetectorNode, TakesMonoFormatsOnlyAndReadsAnUnconnectedInputAsClean) {
    ClippingDetectorNode detector;
    // Zero, two and eight channels are each refused; only one channel is accepted below.
    for (const unsigned int channels : {0u, 2u, 8u}) {
        AudioBusFormat format(48000, channels, 64);
        EXPECT_FALSE(detector.setBusFormat(format)) << channels;
    }
    AudioBusFormat mono(48000, 1, 64);
    EXPECT_TRUE(detector.setBusFormat(mono));

    test::PlanarBlock loud(1, 4);
    loud.fillConstant(2.0f);
    AudioBus input(&loud.buffer);
    EXPECT_TRUE(detector.consume(input));
    EXPECT_EQ(detector.getResult(), ClippingDetector::OverFullScale);
    // A default-constructed bus has no buffer; consuming it succeeds and clears the earlier
    // OverFullScale verdict.
    AudioBus unconnected;
    EXPECT_TRUE(detector.consume(unconnected));
    EXPECT_EQ(detector.getResult(), ClippingDetector::NoClipping);
}

} // namespace
} // namespace tessaron
