/*
 * Checks the scalar level helpers: limit clamping, decibel conversions with their floor and
 * ceiling values, and fractional-part tests. It also checks peak and RMS over float and short
 * arrays, and gain applied as a constant, a ramp, a per-sample curve and a LinearRamp. Table cases
 * compare results exactly where the function returns a floor or ceiling constant and use a
 * tolerance elsewhere. CapturingLogDestination collects messages so a test can check which
 * precondition a refused call names.
 */
#include "tessaron/audio/Decibels.h"
#include "tessaron/audio/Fractions.h"
#include "tessaron/audio/GainRamp.h"
#include "tessaron/audio/Levels.h"
#include "tessaron/audio/Limit.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(Limit, ClampsToTheRangeAndRefusesLimitsInTheWrongOrder) {
    EXPECT_EQ(limit(-1.0f, 1.0f, 1.5f), 1.0f);
    EXPECT_EQ(limit(-1.0f, 1.0f, -2.0f), -1.0f);
    EXPECT_EQ(limit(-1.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_EQ(limit<short int>(-10, 10, 11), 10);
    // A NaN fails both comparisons, so it passes through unclamped.
    EXPECT_TRUE(std::isnan(limit(-1.0f, 1.0f, nan)));

    CapturingLogDestination capture;
    // With the limits reversed, the value comes back as given and the failed precondition is
    // logged.
    EXPECT_EQ(limit(1.0f, -1.0f, 5.0f), 5.0f);
    EXPECT_TRUE(capture.contains("lowerLimit <= upperLimit"));
}

// Exact values are single-precision results; "near" ones carry the float rounding of 10^x.
TEST(Decibels, ConvertWithTheirFloorsAndCeilings) {
    struct Case {
        const char* name;
        float (*function)(float);
        float input;
        float expected;
        float tolerance;
    };
    // dBToLinear floors at 1e-8 and ceils at 1. dBToPower maps NaN to 1e-16 but has no floor for
    // finite input. linearToDB and powerToDB return -160 for zero, negative, infinite, tiny or NaN
    // input and 0 above unity. As worked values, -6.0206 dB is amplitude 0.5 and -10 dB is power
    // 0.1.
    const std::vector<Case> cases = {
        {"dBToLinear(-160) is 10^-8, not the floor", dBToLinear, -160.0f, 1e-8f, 1e-14f},
        {"dBToLinear(-160.5) floors", dBToLinear, -160.5f, 1e-8f, 0.0f},
        {"dBToLinear(0.5) ceils", dBToLinear, 0.5f, 1.0f, 0.0f},
        {"dBToLinear(NaN) floors", dBToLinear, nan, 1e-8f, 0.0f},
        {"dBToLinear(-inf) floors", dBToLinear, -inf, 1e-8f, 0.0f},
        {"dBToLinear(-6.0206)", dBToLinear, -6.0206f, 0.5f, 1e-5f},
        {"dBToLinear(0)", dBToLinear, 0.0f, 1.0f, 0.0f},
        {"dBToPower(-200) has no floor", dBToPower, -200.0f, 1e-20f, 1e-26f},
        {"dBToPower(NaN)", dBToPower, nan, 1e-16f, 0.0f},
        {"dBToPower(3) ceils", dBToPower, 3.0f, 1.0f, 0.0f},
        {"dBToPower(-10)", dBToPower, -10.0f, 0.1f, 1e-7f},
        {"linearToDB(2) ceils", linearToDB, 2.0f, 0.0f, 0.0f},
        {"linearToDB(0) floors", linearToDB, 0.0f, -160.0f, 0.0f},
        {"linearToDB(inf) floors", linearToDB, inf, -160.0f, 0.0f},
        {"linearToDB(-0.5) floors", linearToDB, -0.5f, -160.0f, 0.0f},
        {"linearToDB(0.1)", linearToDB, 0.1f, -20.0f, 1e-5f},
        {"powerToDB(1e-17) floors", powerToDB, 1e-17f, -160.0f, 0.0f},
        {"powerToDB(NaN) floors", powerToDB, nan, -160.0f, 0.0f},
        {"powerToDB(0.01)", powerToDB, 0.01f, -20.0f, 1e-5f},
        {"powerToDB(5) ceils", powerToDB, 5.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // A zero tolerance marks a floor or ceiling constant, which must come back exactly.
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(c.function(c.input), c.expected) << c.name;
        } else {
            EXPECT_NEAR(c.function(c.input), c.expected, c.tolerance) << c.name;
        }
    }
}

TEST(Fractions, KeepTheSignAndIgnoreRoundingNoise) {
    // The fractional part keeps the input's sign, so -1.25 gives -0.25 rather than 0.75.
    EXPECT_EQ(fractionalPart(-1.25f), -0.25f);
    EXPECT_EQ(fractionalPart(3.5f), 0.5f);
    EXPECT_FALSE(hasFractionalPart(2.0f));
    EXPECT_TRUE(hasFractionalPart(2.5f));
    EXPECT_TRUE(hasFractionalPart(-0.5f));
    EXPECT_FALSE(hasFractionalPart(1e-8f));  // below the machine epsilon
}

TEST(Levels, PeakAndRmsOfArrays) {
    const std::array<float, 4> floats = {0.5f, -0.75f, 0.25f, 0.0f};
    // The peak is the largest magnitude: |-0.75| beats 0.5. An empty array gives 0.
    EXPECT_EQ(peakLevel(floats.data(), 4), 0.75f);
    EXPECT_EQ(peakLevel(floats.data(), 0), 0.0f);
    // Long arrays (taken 8 at a time, then one by one): a NaN is never the peak, wherever it sits.
    for (std::size_t at : {0u, 5u, 9u, 18u}) {
        std::vector<float> longer(19, -0.25f);
        longer[at] = -0.875f;
        // 19 samples make two blocks of 8 and a tail of 3. Placing the peak at 0, 5, 9 and 18 puts
        // it in each part, while the NaN lands seven further on modulo 19, e.g. 5 gives 12 and 18
        // gives 6.
        longer[(at + 7) % longer.size()] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(peakLevel(longer.data(), static_cast<unsigned int>(longer.size())), 0.875f) << at;
    }
    EXPECT_EQ(rmsLevel(floats.data(), 0), 0.0f);
    const std::array<float, 2> pair = {3.0f, -4.0f};
    // The RMS of 3 and -4 is sqrt((9 + 16) / 2) = sqrt(12.5).
    EXPECT_FLOAT_EQ(rmsLevel(pair.data(), 2), std::sqrt(12.5f));

    const std::array<short int, 4> shorts = {3, -3, 3, -3};
    // Short input gives a short result: squares of 9 average to 9, whose root is 3.
    EXPECT_EQ(rmsLevel(shorts.data(), 4), 3);
    EXPECT_EQ(rmsLevel(shorts.data(), 0), 0);
    const std::array<short int, 3> loud = {32767, 32767, 32767};  // squares overflow 32-bit sums
    EXPECT_EQ(rmsLevel(loud.data(), 3), 32767);
    const std::array<short int, 2> lowest = {-32768, -32768};
    // -32768 squared averages to 32768, which a short cannot hold, so the result saturates to
    // 32767.
    EXPECT_EQ(rmsLevel(lowest.data(), 2), 32767);
}

TEST(GainRamp, ScalesEachFrameFromStartGainTowardsEndGain) {
    std::array<float, 4> mono = {1, 1, 1, 1};
    applyGainRamp(mono.data(), mono.data(), 0.0f, 1.0f, 4);
    // The gain starts at startGain and steps by (end - start) / frames each frame. Four frames
    // therefore get 0, 0.25, 0.5 and 0.75 and never reach the end gain itself.
    EXPECT_EQ(mono, (std::array<float, 4>{0.0f, 0.25f, 0.5f, 0.75f}));

    const std::array<float, 6> stereo = {2, 4, 2, 4, 2, 4};
    std::array<float, 6> out = {};
    // The last argument gives 2 interleaved channels. Both samples of a frame share one gain,
    // which steps by -1/3 per frame from 1, accumulated as the expected values show.
    applyGainRamp(stereo.data(), out.data(), 1.0f, 0.0f, 3, 2);
    const float step = -1.0f / 3.0f;
    EXPECT_EQ(out, (std::array<float, 6>{2, 4, 2 * (1 + step), 4 * (1 + step), 2 * (1 + step + step),
                                          4 * (1 + step + step)}));

    std::array<float, 2> untouched = {7, 7};
    // Zero frames leave the buffer as it was.
    applyGainRamp(untouched.data(), untouched.data(), 0.0f, 1.0f, 0);
    EXPECT_EQ(untouched, (std::array<float, 2>{7, 7}));
}

TEST(GainRamp, AConstantGainScalesEverySampleAndAGainCurveGoesSampleBySample) {
    const std::array<float, 5> in = {1, -2, 3, -4, 5};
    std::array<float, 5> out = {};
    // Equal start and end gains scale every sample by that constant.
    applyGainRamp(in.data(), out.data(), 0.5f, 0.5f, 5);
    EXPECT_EQ(out, (std::array<float, 5>{0.5f, -1.0f, 1.5f, -2.0f, 2.5f}));
    const float infinity = std::numeric_limits<float>::infinity();
    // The first sample uses the start gain of infinity unchanged, while the second sample's gain
    // is infinity plus the NaN step.
    applyGainRamp(in.data(), out.data(), infinity, infinity, 2);  // the step is NaN: as ramped
    EXPECT_EQ(out[0], infinity);
    EXPECT_TRUE(std::isnan(out[1]));

    const std::array<float, 5> gains = {0, 1, 2, 3, 4};
    applyGainCurve(in.data(), gains.data(), out.data(), 5);
    // applyGainCurve multiplies each sample by the gain at the same index, e.g. -4 x 3 = -12.
    EXPECT_EQ(out, (std::array<float, 5>{0, -2, 6, -12, 20}));
}

// applyLinearRamp against the ramp stepped by hand, frame by frame, through a glide that ends
// inside the block, over more frames than it computes at a time, in place on one channel.
TEST(GainRamp, ALinearRampScalesEachFrameByTheValueItAnswersForThatFrame) {
    struct Case {
        const char* name;
        float start;
        float target;
        unsigned int rampFrames;
        unsigned int blockFrames;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases are a 300-frame glide that ends inside a 700-frame block, a ramp already at its
    // target, a 4410-frame ramp that outlasts a 512-frame block, and a NaN target.
    for (const Case& c : {Case{"ends inside", 1.0f, 0.25f, 300, 700}, Case{"at rest", 0.5f, 0.5f, 300, 64},
                          Case{"runs past", -1.0f, 2.0f, 4410, 512}, Case{"NaN target", 1.0f, nan, 10, 20}}) {
        LinearRamp ramp;
        ramp.setRampLengthFrames(c.rampFrames);
        ramp.setCurrentValue(c.start);
        ramp.setTargetValue(c.target);
        // A copy stepped one frame at a time gives the reference gain for every frame and the
        // final state to match.
        LinearRamp byHand = ramp;

        std::vector<float> left(c.blockFrames), right(c.blockFrames);
        for (unsigned int f = 0; f < c.blockFrames; ++f) {
            left[f] = 1.0f + static_cast<float>(f);
            right[f] = -3.0f * static_cast<float>(f);
        }
        std::vector<float> outLeft(c.blockFrames);
        const float* in[] = {left.data(), right.data()};
        float* out[] = {outLeft.data(), right.data()};  // the right channel in place
        // Keep the right channel's input, since the in-place call overwrites it.
        const std::vector<float> rightIn = right;
        applyLinearRamp(ramp, in, out, 2, c.blockFrames);

        for (unsigned int f = 0; f < c.blockFrames; ++f) {
            const float gain = byHand.getNextValue(1);
            const float expectedLeft = left[f] * gain;
            const float expectedRight = rightIn[f] * gain;
            // A NaN gain makes both outputs NaN, which never compare equal, so they are checked
            // with isnan.
            if (std::isnan(expectedLeft)) {
                ASSERT_TRUE(std::isnan(outLeft[f]) && std::isnan(right[f])) << c.name << " frame " << f;
                continue;
            }
            ASSERT_EQ(outLeft[f], expectedLeft) << c.name << " frame " << f;
            ASSERT_EQ(right[f], expectedRight) << c.name << " frame " << f;
        }
        // Stepping in blocks must leave the ramp where single-frame stepping leaves it.
        EXPECT_EQ(ramp.getRemainingFrames(), byHand.getRemainingFrames()) << c.name;
        EXPECT_EQ(ramp.getCurrentValue() == byHand.getCurrentValue() ||
                      (std::isnan(ramp.getCurrentValue()) && std::isnan(byHand.getCurrentValue())),
                  true)
            << c.name;
    }
}

} // namespace
} // namespace tessaron
