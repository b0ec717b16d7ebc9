/*
 * Checks that SineGeneratorNode plays 440 Hz at amplitude 1 when unconfigured, takes frequency and
 * amplitude from its configuration and from setValue, glides to silence when the amplitude becomes
 * 0, and keeps its phase across a stopped and restarted graph. The render helper calls produce
 * block after block on a two-channel block and gathers channel 0. Expected samples come from
 * std::sin in double precision at 48000 Hz and must match within sineTolerance. The SDK
 * environment is registered with gtest so it is set up before any test runs.
 */
#include "tessaron/nodes/generators/SineGeneratorNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment when the program's statics are initialized; the pointer is kept
// only so the call has somewhere to go.
[[maybe_unused]] const auto* const sineGeneratorNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

constexpr double twoPi = 6.283185307179586;
// Largest difference allowed per sample between the node's float output and the double-precision
// reference.
constexpr float sineTolerance = 2e-7f;

// Channel 0 of blocks frames long, block after block.
std::vector<float> render(SineGeneratorNode& node, unsigned int blocks, unsigned int frames = 480) {
    std::vector<float> heard;
    // The block is prefilled with nonzero values, so any frame that produce leaves unwritten fails
    // the comparisons.
    PlanarBlock block(2, frames, 48000, 9.0f);
    AudioBus output(&block.buffer);
    for (unsigned int b = 0; b < blocks; ++b) {
        EXPECT_TRUE(node.produce(output));
        EXPECT_EQ(block.samples[1], block.samples[0]);
        // The node's phase carries over between render calls, so index 0 of the result is the
        // first frame of this call, not of the node.
        heard.insert(heard.end(), block.samples[0].begin(), block.samples[0].end());
    }
    return heard;
}

TEST(SineGeneratorNode, WithoutConfigurationItPlays440HertzAtFullAmplitudeOnEveryChannel) {
    SineGeneratorNode node;
    EXPECT_EQ(node.getType(), "SineGeneratorNode");
    EXPECT_EQ(node.getFrequency(), 440.0f);
    EXPECT_EQ(node.getAmplitude(), 1.0f);
    // An all-zero format is accepted and left as it was: the generator asks nothing of the bus
    // format.
    AudioBusFormat format(0, 0, 0);
    EXPECT_TRUE(node.setBusFormat(format));
    EXPECT_EQ(format, AudioBusFormat(0, 0, 0));
    const std::vector<float> heard = render(node, 3);
    for (unsigned int i = 0; i < heard.size(); ++i) {
        // For example i = 0 expects sin(0) = 0, so the wave starts at phase zero.
        ASSERT_NEAR(heard[i], std::sin(twoPi * 440.0 * i / 48000.0), sineTolerance) << i;
    }
}

// A configured amplitude holds from the first frame (no glide down from 1).
TEST(SineGeneratorNode, TheConfigurationSetsFrequencyAmplitudeAndTheDescribedDefaults) {
    // The frequency is given as an int and the amplitude as a string; both convert, and the
    // unknown "other" key is ignored without throwing.
    SineGeneratorNode node(TSAnyMap{{"frequency", TSAny(1000)}, {"amplitude", TSAny("0.5")}, {"other", TSAny(1)}});
    EXPECT_EQ(TSAny::convert<float>(node.getValue("frequency").value()), 1000.0f);
    EXPECT_EQ(TSAny::convert<float>(node.getValue("amplitude").value()), 0.5f);
    // The described defaults follow the configured values (1000 and 0.5), not the built-in 440 and
    // 1.
    const TSAnyMap properties = test::mapOf(node.callAction("getProperties", {}).value());
    const TSAnyMap frequency = test::mapOf(properties.at("frequency"));
    const TSAnyMap amplitude = test::mapOf(properties.at("amplitude"));
    EXPECT_EQ(TSAny::convert<float>(frequency.at("default")), 1000.0f);
    EXPECT_EQ(TSAny::convert<float>(frequency.at("max")), 22000.0f);
    EXPECT_EQ(TSAny::convert<std::string>(frequency.at("description")), "The frequency of the sine wave in Hz.");
    EXPECT_EQ(TSAny::convert<float>(amplitude.at("default")), 0.5f);
    EXPECT_EQ(TSAny::convert<float>(amplitude.at("max")), 1.0f);

    // 48 frames at 1000 Hz and 48000 Hz are exactly one period, hence the reference 0.5 * sin(2π i
    // / 48).
    const std::vector<float> heard = render(node, 1, 48);
    for (unsigned int i = 0; i < heard.size(); ++i) {
        ASSERT_NEAR(heard[i], 0.5 * std::sin(twoPi * i / 48.0), sineTolerance) << i;
    }

    // A vector cannot become a frequency, so construction throws invalid_argument.
    EXPECT_THROW(SineGeneratorNode(TSAnyMap{{"frequency", TSAny(TSAnyVector())}}), std::invalid_argument);
}

TEST(SineGeneratorNode, SettingTheAmplitudeToZeroFadesToSilenceOver100Milliseconds) {
    SineGeneratorNode node;
    ASSERT_TRUE(node.setValue("frequency", TSAny(1000.0)).isSuccess());
    EXPECT_EQ(node.getFrequency(), 1000.0f);
    // 480 frames at 48 frames per period leave the wave at phase zero, so indices in the next
    // render line up with the 1000 Hz wave.
    render(node, 1);  // ten whole periods
    ASSERT_TRUE(node.setValue("amplitude", TSAny(0)).isSuccess());
    const std::vector<float> heard = render(node, 11);  // 5280 frames
    // Frame 12 is a quarter of the 48-frame period, where the sine is 1; the glide has barely
    // begun.
    const float peakEarly = std::fabs(heard[12]);        // a crest of the 1000 Hz wave
    EXPECT_GT(peakEarly, 0.99f);
    // 2412 = 50 * 48 + 12 is a crest about 50 ms in, half of the 4800-frame glide, so |x| ≈ 0.5.
    EXPECT_NEAR(std::fabs(heard[2412]), 0.5f, 0.01f);    // halfway through the glide
    // 4764 = 99 * 48 + 12 is the last crest before frame 4800: the glide has not yet reached zero.
    EXPECT_GT(std::fabs(heard[4764]), 0.0f);
    // From frame 4800 (100 ms at 48 kHz) on, every sample is exactly zero.
    for (unsigned int i = 4800; i < heard.size(); ++i) {
        ASSERT_EQ(heard[i], 0.0f) << i;
    }
}

TEST(SineGeneratorNode, AnUnconnectedOutputIsLeftAloneAndARestartedGraphContinuesTheWave) {
    SineGeneratorNode node;
    AudioBus unconnected;
    // A bus with no buffer still reports success.
    EXPECT_TRUE(node.produce(unconnected));

    // sine -> out, stopped and started again between blocks
    AudioGraph graph;
    ASSERT_TRUE(graph.addNode(node, false).isSuccess());
    ASSERT_TRUE(graph.connect(node, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
    // Two one-channel blocks of 100 frames, one for each run of the graph.
    PlanarBlock first(1, 100, 48000);
    PlanarBlock second(1, 100, 48000);
    ASSERT_TRUE(graph.start().isSuccess());
    ASSERT_TRUE(graph.processBuffer(nullptr, &first.buffer));
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    ASSERT_TRUE(graph.processBuffer(nullptr, &second.buffer));
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.removeNode(node).isSuccess());
    // The second run's first sample is frame 100 of one continuous wave: stop and start do not
    // reset the phase.
    EXPECT_NEAR(second.samples[0][0], std::sin(twoPi * 440.0 * 100 / 48000.0), sineTolerance);
}

} // namespace
} // namespace tessaron
