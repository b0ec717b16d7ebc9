#include "tessaron/dsp/ADSREnvelope.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tessaron {
namespace {

// At 1000 Hz one frame is one millisecond: a stage of 0.01 s takes 10 frames.
constexpr unsigned int sampleRate = 1000;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> block(ADSREnvelope& envelope, unsigned int frames) {
    std::vector<float> values(frames, -9.0f);
    envelope.process(values.data(), frames, sampleRate);
    return values;
}

// first + (last - first) * i / count for i in 0 .. count - 1, to float steps.
void expectLine(const std::vector<float>& values, unsigned int from, unsigned int count, float first, float last) {
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_NEAR(values[from + i], first + (last - first) * static_cast<float>(i) / static_cast<float>(count), 1e-6)
            << "value " << from + i;
    }
}

void expectConstant(const std::vector<float>& values, unsigned int from, unsigned int count, float level) {
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_EQ(values[from + i], level) << "value " << from + i;
    }
}

TEST(ADSREnvelope, ANewEnvelopeWritesZerosInBothSampleTypes) {
    ADSREnvelope envelope(0.01f, 0.01f, 0.01f, 1.0f, 0.5f);
    expectConstant(block(envelope, 64), 0, 64, 0.0f);
    std::vector<short int> shorts(16, 7);
    envelope.process(shorts.data(), 16, sampleRate);
    EXPECT_EQ(shorts, std::vector<short int>(16, 0));
}

TEST(ADSREnvelope, RunsAttackDecaySustainThenReleasesToIdle) {
    ADSREnvelope envelope(0.01f, 0.01f, 0.01f, 1.0f, 0.5f);
    envelope.gateOn();
    const std::vector<float> on = block(envelope, 40);
    EXPECT_EQ(on[0], 0.0f);
    expectLine(on, 0, 10, 0.0f, 1.0f);
    expectLine(on, 10, 10, 1.0f, 0.5f);
    expectConstant(on, 20, 20, 0.5f);

    envelope.gateOff();
    const std::vector<float> off = block(envelope, 40);
    expectLine(off, 0, 10, 0.5f, 0.0f);
    expectConstant(off, 10, 30, 0.0f);

    std::vector<short int> shorts(4);
    envelope.gateOn();
    envelope.setAttack(0.0f);
    envelope.setDecay(0.0f);
    envelope.process(shorts.data(), 4, sampleRate);
    EXPECT_EQ(shorts, std::vector<short int>(4, 16383));  // 0.5 x 32767, truncated
}

TEST(ADSREnvelope, StagesContinueAcrossBlocksAndTheGateTurnsThemAround) {
    ADSREnvelope envelope(0.01f, 0.01f, 0.01f, 1.0f, 0.5f);
    envelope.gateOn();
    const std::vector<float> start = block(envelope, 4);
    expectLine(start, 0, 4, 0.0f, 0.4f);

    envelope.gateOff();  // mid-attack: releases from the level reached, 0.4, over the release time
    const std::vector<float> release = block(envelope, 6);
    expectLine(release, 0, 6, 0.4f, 0.16f);

    envelope.gateOn();  // mid-release: the attack restarts from there, keeping its 10-frame length
    const std::vector<float> attack = block(envelope, 10);
    expectLine(attack, 0, 10, 0.16f, 1.0f);
    expectLine(block(envelope, 10), 0, 10, 1.0f, 0.5f);
}

TEST(ADSREnvelope, ZeroTimesJumpAndTheSustainLevelFollowsAtTheNextBlock) {
    ADSREnvelope envelope(0.0f, 0.0f, 0.0f, 1.0f, 0.8f);
    envelope.gateOn();
    expectConstant(block(envelope, 8), 0, 8, 0.8f);
    envelope.setSustain(0.3f);
    expectConstant(block(envelope, 8), 0, 8, 0.3f);
    envelope.gateOff();
    expectConstant(block(envelope, 8), 0, 8, 0.0f);
}

TEST(ADSREnvelope, ReleasesFromTheLevelLastWrittenWhereTheRampStoodElsewhere) {
    {
        // No attack: the sustain level is written from the start while the ramp never moved.
        ADSREnvelope envelope(0.0f, 0.0f, 0.01f, 1.0f, 1.0f);
        envelope.gateOn();
        expectConstant(block(envelope, 8), 0, 8, 1.0f);
        envelope.gateOff();
        const std::vector<float> off = block(envelope, 20);
        expectLine(off, 0, 10, 1.0f, 0.0f);
        expectConstant(off, 10, 10, 0.0f);
    }
    {
        // No decay: the ramp stayed at the peak while the sustain level, 0.5, was written.
        ADSREnvelope envelope(0.01f, 0.0f, 0.01f, 1.0f, 0.5f);
        envelope.gateOn();
        const std::vector<float> on = block(envelope, 20);
        expectLine(on, 0, 10, 0.0f, 1.0f);
        expectConstant(on, 10, 10, 0.5f);
        envelope.gateOff();
        expectLine(block(envelope, 10), 0, 10, 0.5f, 0.0f);
    }
    {
        // A sustain level changed during the sustain stage.
        ADSREnvelope envelope(0.0f, 0.01f, 0.01f, 1.0f, 0.5f);
        envelope.gateOn();
        block(envelope, 20);
        envelope.setSustain(0.2f);
        expectConstant(block(envelope, 4), 0, 4, 0.2f);
        envelope.gateOff();
        expectLine(block(envelope, 10), 0, 10, 0.2f, 0.0f);
    }
}

TEST(ADSREnvelope, NegativeAndNaNTimesCountAsZeroAndHugeOnesSaturate) {
    for (const float time : {-1.0f, nan}) {
        ADSREnvelope envelope(time, time, time, 1.0f, 0.6f);
        envelope.gateOn();
        expectConstant(block(envelope, 8), 0, 8, 0.6f);
        envelope.gateOff();
        expectConstant(block(envelope, 8), 0, 8, 0.0f);
    }
    // 1e30 s at 48 kHz: the longest ramp there is (2^32 - 1 frames); the release has barely started.
    ADSREnvelope envelope(0.0f, 0.0f, 1.0e30f, 1.0f, 0.6f);
    envelope.gateOn();
    std::vector<float> values(1000);
    envelope.process(values.data(), 8, 48000);
    envelope.gateOff();
    envelope.process(values.data(), 1000, 48000);
    EXPECT_EQ(values[0], 0.6f);
    EXPECT_GT(values[999], 0.59f);
}

} // namespace
} // namespace tessaron
