#include "tessaron/dsp/NoiseGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

constexpr float loud = 0.5f;
constexpr float quiet = 0.001f;  // -60 dB, below both thresholds
constexpr float between = 0.0056f;  // about -45 dB: between the closing and the opening threshold

// Runs one block of a constant interleaved stereo signal and answers the output.
std::vector<float> run(NoiseGate& gate, float amplitude, unsigned int frames) {
    std::vector<float> input(2 * frames, amplitude);
    std::vector<float> output(2 * frames, -9.0f);
    gate.process(input.data(), output.data(), frames);
    return output;
}

struct Step {
    NoiseGateState state;
    float volume;
};

// Each block's state and the gain it ended at, for a run of blocks of one level.
std::vector<Step> runBlocks(NoiseGate& gate, float amplitude, unsigned int frames, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        run(gate, amplitude, frames);
        steps.push_back({gate.getState(), gate.getVolume()});
    }
    return steps;
}

// At 48000 Hz with 512-frame blocks the attack rounds to 0 blocks (open within one block), the
// hold lasts 18 blocks (0.192 s; the 19th takes it to 0.2027 s) and the release 14 blocks.
TEST(NoiseGate, OpensWithinOneBlockHolds18BlocksAndReleasesOver14At48kHzWith512Frames) {
    NoiseGate gate(48000);
    EXPECT_EQ(gate.getState(), NoiseGateState::Closed);
    EXPECT_EQ(gate.getVolume(), 0.0f);

    // The opening block ramps from 0 to 1 inside the block, both channels of a frame alike.
    const std::vector<float> opening = run(gate, loud, 512);
    EXPECT_EQ(gate.getState(), NoiseGateState::Opening);
    EXPECT_EQ(gate.getVolume(), 1.0f);
    float gain = 0.0f;
    for (unsigned int f = 0; f < 512; ++f) {
        ASSERT_FLOAT_EQ(opening[2 * f], loud * gain) << f;
        ASSERT_EQ(opening[2 * f + 1], opening[2 * f]) << f;
        gain += 1.0f / 512.0f;
    }
    const std::vector<float> open = run(gate, loud, 512);
    EXPECT_EQ(gate.getState(), NoiseGateState::Open);
    EXPECT_EQ(open, std::vector<float>(1024, loud));

    const std::vector<Step> closing = runBlocks(gate, quiet, 512, 40);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(closing[i].state, NoiseGateState::Closing) << i;
        EXPECT_EQ(closing[i].volume, 1.0f) << "hold block " << i;
    }
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(closing[18 + i].volume, 1.0f - static_cast<float>(i + 1) / 14.0f, 1e-5) << "release block " << i;
        EXPECT_GT(closing[18 + i].volume, 0.0f);
    }
    EXPECT_EQ(closing[31].volume, 0.0f);  // the 14th release block
    EXPECT_EQ(closing[31].state, NoiseGateState::Closing);
    EXPECT_EQ(closing[32].state, NoiseGateState::Closed);
    EXPECT_EQ(run(gate, quiet, 512), std::vector<float>(1024, 0.0f));
}

// Opening takes roundf(attack * rate / frames) blocks of equal steps; a step that does not
// divide 1 is limited to 1, and the gate is open from the block that sees exactly 1.
TEST(NoiseGate, OpeningTakesWholeBlocksOfEqualSteps) {
    struct Case {
        unsigned int frames;
        float attack;
        std::vector<float> volumes;
    };
    const std::vector<Case> cases = {
        {64, 0.005f, {0.25f, 0.5f, 0.75f, 1.0f}},         // roundf(3.75) = 4
        {64, 0.004f, {1.0f / 3, 2.0f / 3, 1.0f}},         // roundf(3.0) = 3
        {512, 0.005f, {1.0f}},                            // roundf(0.47) = 0: within one block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, attack " + std::to_string(c.attack));
        NoiseGate gate(48000);
        gate.setAttackTime(c.attack);
        const std::vector<Step> steps = runBlocks(gate, loud, c.frames, static_cast<int>(c.volumes.size()) + 1);
        for (std::size_t i = 0; i < c.volumes.size(); ++i) {
            EXPECT_EQ(steps[i].state, NoiseGateState::Opening) << i;
            EXPECT_NEAR(steps[i].volume, c.volumes[i], 1e-6) << i;
        }
        EXPECT_EQ(steps.back().state, NoiseGateState::Open);
        EXPECT_EQ(steps.back().volume, 1.0f);
    }
}

// Levels between the two thresholds keep an open gate open but do not open a closed one; a
// closing gate whose signal returns goes back to opening from the gain it had reached.
TEST(NoiseGate, HysteresisKeepsAnOpenGateOpenAndAClosingGateReopensFromItsGain) {
    NoiseGate gate(48000);
    runBlocks(gate, between, 512, 3);
    EXPECT_EQ(gate.getState(), NoiseGateState::Closed);
    EXPECT_EQ(gate.getVolume(), 0.0f);

    runBlocks(gate, loud, 512, 2);
    ASSERT_EQ(gate.getState(), NoiseGateState::Open);
    runBlocks(gate, between, 512, 30);
    EXPECT_EQ(gate.getState(), NoiseGateState::Open);

    gate.setHoldTime(0.0f);
    gate.setAttackTime(0.1f);  // roundf(9.375) = 9 blocks
    runBlocks(gate, quiet, 512, 3);  // no hold: three release steps
    ASSERT_EQ(gate.getState(), NoiseGateState::Closing);
    const float reached = gate.getVolume();
    EXPECT_NEAR(reached, 1.0f - 3.0f / 14.0f, 1e-5);
    const std::vector<float> reopening = run(gate, loud, 512);
    EXPECT_EQ(gate.getState(), NoiseGateState::Opening);
    EXPECT_NEAR(gate.getVolume(), reached + 1.0f / 9.0f, 1e-5);
    EXPECT_FLOAT_EQ(reopening[0], loud * reached);

    // A peak exactly at the opening threshold counts as above it (0 dB is exactly 1).
    NoiseGate atThreshold(48000);
    atThreshold.setOpenThreshold(0.0f);
    run(atThreshold, 1.0f, 512);
    EXPECT_EQ(atThreshold.getState(), NoiseGateState::Opening);
}

TEST(NoiseGate, ADisabledGatePassesBlocksUnchangedAndKeepsItsState) {
    NoiseGate gate(48000);
    runBlocks(gate, loud, 64, 2);
    ASSERT_EQ(gate.getState(), NoiseGateState::Opening);
    const float volume = gate.getVolume();
    gate.setEnabled(false);
    EXPECT_FALSE(gate.isEnabled());
    EXPECT_EQ(run(gate, quiet, 64), std::vector<float>(128, quiet));
    EXPECT_EQ(run(gate, loud, 64), std::vector<float>(128, loud));
    EXPECT_EQ(gate.getState(), NoiseGateState::Opening);
    EXPECT_EQ(gate.getVolume(), volume);
    gate.setEnabled(true);
    run(gate, loud, 64);
    EXPECT_EQ(gate.getVolume(), volume + 0.25f);

    // In place, and the settings read back as set.
    std::vector<float> samples(128, loud);
    gate.process(samples.data(), samples.data(), 64);
    EXPECT_EQ(samples.front(), loud * 0.75f);
    gate.setOpenThreshold(-30.0f);
    gate.setCloseThreshold(-35.0f);
    gate.setReleaseTime(0.5f);
    gate.setSampleRate(44100);
    EXPECT_EQ(gate.getOpenThreshold(), -30.0f);
    EXPECT_EQ(gate.getCloseThreshold(), -35.0f);
    EXPECT_EQ(gate.getReleaseTime(), 0.5f);
    EXPECT_EQ(gate.getSampleRate(), 44100u);
}

} // namespace
} // namespace tessaron
