/*
 * Exercises the noise gate node in a stereo graph and called directly. The tests follow its open,
 * hold and release phases block by block, which formats it negotiates, how the attack length
 * scales with the negotiated rate, and how it handles buses that have no buffer. Gain is checked
 * per frame, and both channels of a frame always receive the same factor.
 */
#include "tessaron/nodes/dynamics/NoiseGateNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest so that every test here runs with the SDK set up.
[[maybe_unused]] const auto* const noiseGateNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// in -> gate -> out at 48000 Hz with 512-frame blocks: the first loud block opens within
// itself, both channels alike; then the signal passes; quiet blocks hold for 18 blocks, then
// fall to silence over 14.
TEST(NoiseGateNode, GatesAStereoGraphBlockByBlock) {
    const auto graph = test::startGraph(R"({"nodes": [{"id": "gate", "type": "Tessaron.NoiseGate"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gate"},
                        {"sourceNode": "gate", "destinationNode": "outputNode"}]})");
    EXPECT_EQ(test::nodeOf<NoiseGateNode>(*graph, "gate").getType(), "Tessaron.NoiseGate");
    PlanarBlock input(2, 512);
    PlanarBlock output(2, 512);
    input.fillConstant(0.5f);
    // One sample on channel 1 differs from the rest, so the check below shows the gain follows the
    // frame, not the sample value.
    input.samples[1][100] = -0.75f;
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    // The expected gain starts at 0 and rises by 1/512 per frame, so frame 0 is silenced and frame
    // 511 is at 511/512: the gate opens fully across this first block.
    float gain = 0.0f;
    for (unsigned int f = 0; f < 512; ++f) {
        ASSERT_FLOAT_EQ(output.samples[0][f], 0.5f * gain) << f;
        ASSERT_FLOAT_EQ(output.samples[1][f], input.samples[1][f] * gain) << f;
        gain += 1.0f / 512.0f;
    }
    // Once the gate is open, the next loud block passes through unchanged.
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(output.samples, input.samples);

    input.fillConstant(0.001f);
    // The quiet blocks pass untouched for exactly 18 blocks, which is the hold phase.
    for (int block = 0; block < 18; ++block) {
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
        ASSERT_EQ(output.samples, input.samples) << "hold block " << block;
    }
    // The next 14 blocks fade out but are not yet silent.
    for (int block = 0; block < 14; ++block) {
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
        EXPECT_FALSE(output.isSilent()) << "release block " << block;
    }
    // The 33rd quiet block is the first one that is fully silent.
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_TRUE(output.isSilent());
}

TEST(NoiseGateNode, AcceptsStereoBlocksUpToTheScratchAndGatesAtTheNegotiatedRate) {
    // Each case gives the two formats passed in and whether negotiation should succeed; an empty
    // brace means an unset format.
    struct Case {
        AudioBusFormat input;
        AudioBusFormat output;
        bool accepted;
    };
    // The cases accept a stereo input alone, or a stereo output alone with 48000 frames. They
    // refuse mono, mismatched frame counts, 48001 frames, and the case where nothing is set.
    const std::vector<Case> cases = {
        {{48000, 2, 64}, {}, true},
        {{}, {44100, 2, 48000}, true},
        {{48000, 1, 64}, {}, false},
        {{48000, 2, 64}, {48000, 2, 128}, false},
        {{48000, 2, 48001}, {}, false},
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        NoiseGateNode gate;
        AudioBusFormat input = c.input;
        AudioBusFormat output = c.output;
        EXPECT_EQ(gate.setBusFormat(input, output), c.accepted) << c.input.toString() << " " << c.output.toString();
        if (c.accepted) {
            // On success the unset side is filled in from the set one, so both formats end up
            // equal.
            EXPECT_EQ(input, output);
        }
    }

    // At 48000 Hz an attack of 5 ms over 64-frame blocks takes 4 blocks (3 at the initial 44100).
    NoiseGateNode gate;
    EXPECT_EQ(gate.getType(), "NoiseGateNode");
    AudioBusFormat input(48000, 2, 64);
    AudioBusFormat output;
    ASSERT_TRUE(gate.setBusFormat(input, output));
    PlanarBlock block(2, 64);
    AudioBus bus(&block.buffer);
    // The attack rises 1/256 per frame over 4 blocks, so the last frame of each block is one step
    // short of that block's end value; for the first block that is 0.25 - 0.25/64 ≈ 0.2461.
    for (const float expected : {0.25f, 0.5f, 0.75f, 1.0f}) {
        block.fillConstant(1.0f);
        ASSERT_TRUE(gate.process(bus, bus));
        EXPECT_NEAR(block.samples[1][63], expected - 0.25f / 64.0f, 1e-6) << expected;
    }
    // A block longer than the 48000-frame limit that negotiation accepted is refused when
    // processed.
    PlanarBlock tooLong(2, 48001);
    AudioBus tooLongBus(&tooLong.buffer);
    EXPECT_FALSE(gate.process(tooLongBus, tooLongBus));
}

TEST(NoiseGateNode, AnUnconnectedInputIsGatedAsSilenceAndForwardersReachTheGate) {
    NoiseGateNode gate;
    gate.setOpenThreshold(-30.0f);
    gate.setCloseThreshold(-36.0f);
    gate.setAttackTime(0.01f);
    gate.setHoldTime(0.5f);
    gate.setReleaseTime(0.25f);
    // The gate is disabled here, yet the checks below still expect a missing input to silence the
    // output.
    gate.setEnabled(false);
    EXPECT_EQ(gate.getOpenThreshold(), -30.0f);
    EXPECT_EQ(gate.getCloseThreshold(), -36.0f);
    EXPECT_EQ(gate.getAttackTime(), 0.01f);
    EXPECT_EQ(gate.getHoldTime(), 0.5f);
    EXPECT_EQ(gate.getReleaseTime(), 0.25f);
    EXPECT_FALSE(gate.isEnabled());

    // Filled with 5.0 so that any sample the gate fails to overwrite would show up.
    PlanarBlock stale(2, 32, 48000, 5.0f);
    AudioBus noInput;
    AudioBus output(&stale.buffer);
    EXPECT_TRUE(gate.process(noInput, output));
    EXPECT_TRUE(stale.isSilent());

    PlanarBlock source(2, 32, 48000, 1.0f);
    const std::vector<std::vector<float>> before = source.samples;
    AudioBus input(&source.buffer);
    AudioBus noOutput;
    // With no output buffer nothing is written, and the input block is left exactly as it was.
    EXPECT_TRUE(gate.process(input, noOutput));
    EXPECT_EQ(source.samples, before);
}

} // namespace
} // namespace tessaron
