/*
 * Checks that a WhiteNoiseGeneratorNode writes the same samples to all three channels, that every
 * sample lies in [-1, 1), and that two fresh nodes do not produce the same 4800-sample sequence.
 */
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"

#include "tessaron/audio/AudioBus.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const whiteNoiseGeneratorNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(WhiteNoiseGeneratorNode, FillsEveryChannelWithTheSameNoiseInMinusOneToOne) {
    WhiteNoiseGeneratorNode first;
    WhiteNoiseGeneratorNode second;
    EXPECT_EQ(first.getType(), "WhiteNoiseGeneratorNode");
    test::PlanarBlock a(3, 4800, 48000);
    test::PlanarBlock b(3, 4800, 48000);
    AudioBus busA(&a.buffer);
    AudioBus busB(&b.buffer);
    EXPECT_TRUE(first.produce(busA));
    EXPECT_TRUE(second.produce(busB));
    EXPECT_EQ(a.samples[1], a.samples[0]);
    EXPECT_EQ(a.samples[2], a.samples[0]);
    // Two new nodes must differ, so each one's noise does not start from a shared fixed state.
    EXPECT_NE(a.samples[0], b.samples[0]);
    for (const float x : a.samples[0]) {
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
    }
}

} // namespace
} // namespace tessaron
