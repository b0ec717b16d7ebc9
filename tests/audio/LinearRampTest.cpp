/*
 * Tests LinearRamp, which moves a value from its current value towards a target over a length in
 * frames, derived from a ramp time in milliseconds and a sample rate. getNextValue(n) returns the
 * value before advancing n frames. Setting a new target, current value or length restarts the
 * countdown. Edge cases cover snapping after an overshoot, NaN targets, zero rates and lengths,
 * and a saturating frame count.
 */
#include "tessaron/audio/LinearRamp.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tessaron {
namespace {

TEST(LinearRamp, StartsAsAHundredMillisecondRampAt44100) {
    LinearRamp ramp;
    EXPECT_EQ(ramp.getCurrentValue(), 0.0f);
    EXPECT_EQ(ramp.getTargetValue(), 0.0f);
    EXPECT_EQ(ramp.getRemainingFrames(), 0u);
    // 100 ms at 44100 Hz is 4410 frames.
    EXPECT_EQ(ramp.getRampLengthFrames(), 4410u);
    EXPECT_EQ(ramp.getSampleRate(), 44100u);
    EXPECT_EQ(ramp.getRampTimeMs(), 100u);
}

TEST(LinearRamp, AWholeStepAnswersTheStartThenTheTarget) {
    LinearRamp ramp;
    ramp.setTargetValue(1.0f);
    // getNextValue returns the value from before the step, so a full-length step returns 0 and
    // leaves the current value at the target.
    EXPECT_EQ(ramp.getNextValue(4410), 0.0f);
    EXPECT_EQ(ramp.getCurrentValue(), 1.0f);
    EXPECT_EQ(ramp.getRemainingFrames(), 0u);
    EXPECT_EQ(ramp.getNextValue(4410), 1.0f);

    ramp.setTargetValue(1.0f);  // same target: no restart
    EXPECT_EQ(ramp.getRemainingFrames(), 0u);
}

TEST(LinearRamp, StepsLinearlyFrameByFrameAndSnapsAfterAnOvershoot) {
    LinearRamp ramp;
    ramp.setRampLengthFrames(4);
    ramp.setTargetValue(1.0f);
    std::vector<float> values;
    for (int i = 0; i < 6; ++i) {
        values.push_back(ramp.getNextValue(1));
    }
    EXPECT_EQ(values, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));

    ramp.setTargetValue(0.0f);
    EXPECT_EQ(ramp.getNextValue(1), 1.0f);
    EXPECT_EQ(ramp.getNextValue(6), 0.75f);  // 1 - 0.25 * 6 overshoots below 0 ...
    EXPECT_EQ(ramp.getCurrentValue(), -0.75f);
    EXPECT_EQ(ramp.getNextValue(1), 0.0f);  // ... and the next call snaps to it
    EXPECT_EQ(ramp.getCurrentValue(), 0.0f);
}

TEST(LinearRamp, RestartsTheCountdownOnNewValuesAndLengths) {
    LinearRamp ramp;
    ramp.setRampLengthFrames(100);
    EXPECT_EQ(ramp.getRemainingFrames(), 100u);
    ramp.getNextValue(40);
    ramp.setCurrentValue(0.5f);  // restarts even with the same target
    EXPECT_EQ(ramp.getRemainingFrames(), 100u);
    ramp.getNextValue(40);
    ramp.setRampLengthFrames(100);  // same length: nothing
    EXPECT_EQ(ramp.getRemainingFrames(), 60u);
    ramp.setRampLengthFrames(50);
    EXPECT_EQ(ramp.getRemainingFrames(), 50u);
}

TEST(LinearRamp, ANaNTargetCountsAsANewTarget) {
    LinearRamp ramp;
    ramp.setRampLengthFrames(10);
    ramp.getNextValue(10);
    ramp.setTargetValue(std::numeric_limits<float>::quiet_NaN());
    // A NaN never equals the previous target, so even a second NaN restarts the countdown.
    EXPECT_EQ(ramp.getRemainingFrames(), 10u);
    ramp.getNextValue(10);
    ramp.setTargetValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ramp.getRemainingFrames(), 10u);
}

TEST(LinearRamp, KeepsItsDurationWhenTheRateChanges) {
    LinearRamp ramp;
    ramp.getNextValue(4410);
    ramp.setSampleRate(48000);
    // The rate change keeps 100 ms: 48000 x 0.1 gives 4800 frames, and the countdown restarts.
    EXPECT_EQ(ramp.getRampLengthFrames(), 4800u);
    EXPECT_EQ(ramp.getRemainingFrames(), 4800u);
    EXPECT_EQ(ramp.getRampTimeMs(), 100u);

    ramp.setRampTimeMs(250);
    // 250 ms at 48000 Hz is 12000 frames.
    EXPECT_EQ(ramp.getRampLengthFrames(), 12000u);
    EXPECT_EQ(ramp.getRampTimeMs(), 250u);
}

TEST(LinearRamp, AZeroLengthRampJumps) {
    LinearRamp ramp;
    ramp.setRampLengthFrames(0);
    ramp.setTargetValue(0.3f);
    EXPECT_EQ(ramp.getNextValue(1), 0.3f);
}

TEST(LinearRamp, ARateOfZeroDoesNotDivideByZero) {
    LinearRamp ramp;
    ramp.setSampleRate(0);
    EXPECT_EQ(ramp.getRampTimeMs(), 0u);
    ramp.setSampleRate(48000);
    EXPECT_EQ(ramp.getRampLengthFrames(), 0u);  // 0 / 44100 * 4410 on the way down
}

TEST(LinearRamp, LengthsBeyondTheFrameCounterSaturate) {
    LinearRamp ramp;
    ramp.setSampleRate(48000);
    ramp.setRampTimeMs(4294967295u);  // 2e11 frames at 48 kHz
    EXPECT_EQ(ramp.getRampLengthFrames(), 4294967295u);
    ramp.setSampleRate(96000);  // twice as long again
    // Doubling the rate would double the length, but the frame count stays at the 32-bit maximum.
    EXPECT_EQ(ramp.getRampLengthFrames(), 4294967295u);
}

} // namespace
} // namespace tessaron
