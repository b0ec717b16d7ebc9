/*
 * Checks the oscillators through the Generator interface. The tests cover waveform values by
 * position in the period, continuity across blocks of any size, duty cycle limits and the 100 ms
 * amplitude glide. They also cover conversion to 16-bit samples, the white noise range, phase
 * wrapping for out-of-range and non-finite frequencies, copying and assignment, the AudioBuffer
 * forms and refusal of a zero sample rate. Most expected values come from a double-precision sine
 * or from the position i / 48 of a 1000 Hz wave at 48 kHz.
 */
#include "tessaron/dsp/Generator.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/LinearRamp.h"
#include "tessaron/dsp/ImpulseGenerator.h"
#include "tessaron/dsp/SawtoothGenerator.h"
#include "tessaron/dsp/SineGenerator.h"
#include "tessaron/dsp/SquareGenerator.h"
#include "tessaron/dsp/TriangleGenerator.h"
#include "tessaron/dsp/WhiteNoiseGenerator.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

constexpr double twoPi = 6.283185307179586;
// The sine is a single-precision polynomial: a few float steps from the true value.
constexpr float sineTolerance = 2e-7f;

std::vector<float> generate(Generator& generator, unsigned int frames, unsigned int sampleRate) {
    // Pre-filled with -9 so any frame the generator leaves unwritten stands out.
    std::vector<float> samples(frames, -9.0f);
    generator.generate(samples.data(), frames, sampleRate);
    return samples;
}

// The same frames generated in blocks of blockFrames.
std::vector<float> generateInBlocks(Generator& generator, unsigned int frames, unsigned int blockFrames,
                                    unsigned int sampleRate) {
    std::vector<float> samples(frames);
    for (unsigned int done = 0; done < frames; done += blockFrames) {
        // The last block is shorter when frames is not a multiple of blockFrames: 480 frames in
        // blocks of 100 become four of 100 and one of 80.
        generator.generate(samples.data() + done, std::min(blockFrames, frames - done), sampleRate);
    }
    return samples;
}

TEST(Generator, ASineStartsAtZeroAndFollowsTheSineOfItsPhaseAcrossBlocks) {
    SineGenerator sine(440.0f);
    EXPECT_EQ(sine.getType(), GeneratorType::Sine);
    // One second in 441 blocks of 100 frames. Every frame is compared with the double-precision
    // sine of its own index, so any phase lost between blocks shows.
    const std::vector<float> samples = generateInBlocks(sine, 44100, 100, 44100);
    EXPECT_EQ(samples[0], 0.0f);
    for (unsigned int i = 0; i < samples.size(); ++i) {
        ASSERT_NEAR(samples[i], std::sin(twoPi * 440.0 * i / 44100.0), sineTolerance) << i;
        ASSERT_LE(std::fabs(samples[i]), 1.0f) << i;
    }
}

TEST(Generator, EachKindDrawsItsWaveOverAPeriodOf48Frames) {
    // 1000 Hz at 48 kHz: frame i lies at i / 48 of the period.
    struct Kind {
        std::string name;
        std::function<std::unique_ptr<Generator>()> make;
        GeneratorType type;
        std::function<double(double)> wave;  // by period fraction
    };
    const std::vector<Kind> kinds = {
        {"impulse", [] { return std::make_unique<ImpulseGenerator>(1000.0f); }, GeneratorType::Impulse,
         [](double t) { return t == 0.0 ? 1.0 : 0.0; }},
        {"sawtooth", [] { return std::make_unique<SawtoothGenerator>(1000.0f); }, GeneratorType::Sawtooth,
         [](double t) { return t <= 0.5 ? 2.0 * t : 2.0 * t - 2.0; }},
        {"square", [] { return std::make_unique<SquareGenerator>(1000.0f); }, GeneratorType::Square,
         [](double t) { return t <= 0.5 ? 1.0 : -1.0; }},
        {"triangle", [] { return std::make_unique<TriangleGenerator>(1000.0f); }, GeneratorType::Triangle,
         [](double t) { return t <= 0.25 ? 4.0 * t : (t <= 0.75 ? 2.0 - 4.0 * t : 4.0 * t - 4.0); }},
    };
    for (const Kind& kind : kinds) {
        const std::unique_ptr<Generator> generator = kind.make();
        EXPECT_EQ(generator->getType(), kind.type) << kind.name;
        EXPECT_EQ(generator->getFrequency(), 1000.0f) << kind.name;
        const std::vector<float> samples = generateInBlocks(*generator, 480, 100, 48000);
        for (unsigned int i = 0; i < samples.size(); ++i) {
            // Each period covers 48 frames, so frame i sits at fraction (i % 48) / 48. At exactly
            // 0.5 (frame 24) the sawtooth reads 1 and the square +1, and frame 25 already falls on
            // the negative side.
            ASSERT_NEAR(samples[i], kind.wave((i % 48) / 48.0), 1e-6) << kind.name << " frame " << i;
        }
    }
}

TEST(Generator, TheDutyCycleSplitsEachPeriodWithItsEndIncludedAndIsLimitedToZeroToOne) {
    struct Case {
        float duty;
        float stored;
        unsigned int positive;  // frames of +1 at the start of each 48-frame period
    };
    // A frame is positive while its fraction is at most the duty cycle. So 0.25 gives frames 0 to
    // 12, thirteen in all; 1.5 is limited to 1, giving all 48; -1 is limited to 0, which still
    // leaves frame 0.
    for (const Case c : {Case{0.25f, 0.25f, 13}, Case{0.5f, 0.5f, 25}, Case{1.5f, 1.0f, 48}, Case{-1.0f, 0.0f, 1}}) {
        SquareGenerator square(1000.0f);
        square.setDutyCycle(c.duty);
        EXPECT_EQ(square.getDutyCycle(), c.stored) << c.duty;
        const std::vector<float> samples = generate(square, 96, 48000);
        for (unsigned int i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(samples[i], i % 48 < c.positive ? 1.0f : -1.0f) << c.duty << " frame " << i;
        }
    }
}

TEST(Generator, AnAmplitudeChangeGlidesLinearlyOver100MillisecondsAtTheRateOfTheCalls) {
    // A square of duty 1 is +1 throughout, so the samples are the amplitude itself.
    SquareGenerator square(1000.0f);
    square.setDutyCycle(1.0f);
    EXPECT_EQ(generate(square, 64, 48000), std::vector<float>(64, 1.0f));  // no fade-in when new
    square.setAmplitude(0.0f);
    EXPECT_EQ(square.getAmplitude(), 0.0f);

    // A reference ramp from 1 to 0 at 48 kHz spans 4800 frames. Stepped one frame per sample, it
    // must match the generator exactly, even though the generator runs in 128-frame calls.
    LinearRamp expected;  // stepped by hand: 4800 frames at 48 kHz
    expected.setCurrentValue(1.0f);
    expected.setSampleRate(48000);
    expected.setTargetValue(0.0f);
    ASSERT_EQ(expected.getRemainingFrames(), 4800u);
    const std::vector<float> fade = generateInBlocks(square, 5000, 128, 48000);
    for (unsigned int i = 0; i < fade.size(); ++i) {
        ASSERT_EQ(fade[i], expected.getNextValue(1)) << i;
    }
    EXPECT_GT(fade[4799], 0.0f);
    // The glide ends on frame 4800, which is exactly 0.
    EXPECT_EQ(fade[4800], 0.0f);

    square.jumpToAmplitude(0.75f);  // straight there
    EXPECT_EQ(generate(square, 8, 48000), std::vector<float>(8, 0.75f));
}

TEST(Generator, SixteenBitSamplesReachFullScaleButNeverMinus32768) {
    SineGenerator sine(1000.0f);
    std::vector<short int> samples(480, 0);
    sine.generate(samples.data(), 480, 48000);
    // Ten periods of a full-scale sine come within a few steps of ±32767 but never reach -32768.
    const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_GE(*highest, 32760);
    EXPECT_LE(*lowest, -32760);
    EXPECT_GT(*lowest, -32768);

    SquareGenerator loud(1000.0f);
    loud.setAmplitude(4.0f);
    // Amplitude 4 is jumped to at once. Frame 0 lies in the positive half and frame 47 in the
    // negative half, and both are limited to ±32767.
    loud.jumpToAmplitude(4.0f);
    std::vector<short int> clipped(48, 0);
    loud.generate(clipped.data(), 48, 48000);
    EXPECT_EQ(clipped.front(), 32767);
    EXPECT_EQ(clipped.back(), -32767);
}

TEST(Generator, WhiteNoiseStaysWithinMinusOneToOneAndDiffersBetweenGenerators) {
    WhiteNoiseGenerator first;
    WhiteNoiseGenerator second;
    EXPECT_EQ(first.getType(), GeneratorType::WhiteNoise);
    EXPECT_EQ(first.getFrequency(), 440.0f);
    const std::vector<float> a = generate(first, 48000, 48000);
    const std::vector<float> b = generate(second, 48000, 48000);
    // Two generators made one after the other give different sequences. Their samples lie in [-1,
    // 1), and 48000 of them come within 0.01 of both ends.
    EXPECT_NE(a, b);
    for (const float x : a) {
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
    }
    const auto [lowest, highest] = std::minmax_element(a.begin(), a.end());
    EXPECT_LT(*lowest, -0.99f);  // it spans the range
    EXPECT_GT(*highest, 0.99f);
}

TEST(Generator, ThePhaseWrapsForAnyFrequencySoSamplesStayWithinOne) {
    // Frequencies at or above the rate alias onto the one below it; negative ones run backwards.
    struct Case {
        float frequency;
        float aliasOf;
        float sign;
    };
    // Each case names the frequency it aliases to at 48 kHz. 49000 and 97000 Hz give 1000 Hz, and
    // -1000 Hz gives the same sine negated. For 1e9 Hz, taking away 20833 whole rates (999984000)
    // leaves 16000 Hz.
    for (const Case c : {Case{49000.0f, 1000.0f, 1.0f}, Case{96000.0f + 1000.0f, 1000.0f, 1.0f},
                         Case{-1000.0f, 1000.0f, -1.0f}, Case{1.0e9f, 1.0e9f - 48000.0f * 20833.0f, 1.0f}}) {
        SineGenerator sine(c.frequency);
        SawtoothGenerator saw(c.frequency);
        const std::vector<float> samples = generateInBlocks(sine, 4800, 128, 48000);
        const std::vector<float> sawSamples = generateInBlocks(saw, 4800, 128, 48000);
        for (unsigned int i = 0; i < samples.size(); ++i) {
            const double expected = c.sign * std::sin(twoPi * c.aliasOf * i / 48000.0);
            // The sawtooth is only checked to stay within ±1.
            ASSERT_NEAR(samples[i], expected, 5e-6) << c.frequency << " frame " << i;
            ASSERT_LE(std::fabs(sawSamples[i]), 1.0f) << c.frequency << " frame " << i;
        }
    }
}

TEST(Generator, ANonFiniteFrequencyHoldsThePhaseAtZeroUntilAFiniteOneReturns) {
    for (const float frequency : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SineGenerator sine(1000.0f);
        generate(sine, 7, 48000);
        // After seven frames at 1000 Hz, a NaN or infinite frequency writes zeros. On return to
        // 1000 Hz the sine starts again from phase zero, not from frame 7.
        sine.setFrequency(frequency);
        EXPECT_EQ(generate(sine, 64, 48000), std::vector<float>(64, 0.0f)) << frequency;
        sine.setFrequency(1000.0f);
        const std::vector<float> resumed = generate(sine, 48, 48000);
        for (unsigned int i = 0; i < resumed.size(); ++i) {
            ASSERT_NEAR(resumed[i], std::sin(twoPi * i / 48.0), sineTolerance) << frequency << " frame " << i;
        }
    }
}

TEST(Generator, ACopyKeepsThePhaseAndFadesInWhileAnAssignedOneOwnsItsRampToo) {
    SquareGenerator source(1000.0f);
    source.setDutyCycle(1.0f);
    source.setAmplitude(0.5f);
    generate(source, 4800, 48000);  // settled at 0.5

    SquareGenerator copy(source);
    EXPECT_EQ(copy.getAmplitude(), 0.5f);
    EXPECT_EQ(copy.getDutyCycle(), 1.0f);
    // A copy keeps amplitude and duty but fades in from 0: halfway through the 4800-frame glide it
    // is near 0.25, half of 0.5.
    const std::vector<float> fadeIn = generate(copy, 4800, 48000);
    EXPECT_EQ(fadeIn[0], 0.0f);
    EXPECT_GT(fadeIn[2400], 0.2f);
    EXPECT_LT(fadeIn[2400], 0.3f);

    // Assignment: both generators keep a ramp of their own (destroying both frees nothing twice).
    auto assigned = std::make_unique<SquareGenerator>(250.0f);
    *assigned = source;
    EXPECT_EQ(assigned->getFrequency(), 1000.0f);
    EXPECT_EQ(assigned->getAmplitude(), 0.5f);
    EXPECT_EQ(assigned->getDutyCycle(), 1.0f);
    // The assigned generator also fades in, so its first sample is 0.
    EXPECT_EQ(generate(*assigned, 1, 48000), std::vector<float>{0.0f});
    assigned.reset();
    // After the assigned generator is destroyed, the source still plays its settled 0.5 with its
    // ramp untouched.
    EXPECT_EQ(generate(source, 2, 48000), std::vector<float>(2, 0.5f));

    // A copied sine continues its source's waveform (under the fade-in).
    SineGenerator sine(1000.0f);
    generate(sine, 12, 48000);  // a quarter period
    SineGenerator sineCopy(sine);
    sineCopy.jumpToAmplitude(1.0f);
    // Twelve frames are a quarter of a 48-frame period, so with the amplitude jumped to 1 the
    // copy's first sample is the sine peak.
    EXPECT_NEAR(generate(sineCopy, 1, 48000)[0], 1.0f, sineTolerance);
}

TEST(Generator, TheBufferFormsWriteOneSamplePerFrameToEveryChannel) {
    SineGenerator reference(1000.0f);
    const std::vector<float> expected = generate(reference, 300, 48000);

    SineGenerator planarSine(1000.0f);
    std::vector<float> left(300), right(300);
    float* channels[] = {left.data(), right.data()};
    // A planar buffer built from an array of channel pointers: each channel gets the same sample
    // per frame as the plain generate call.
    AudioBuffer<float> planar(2, 300, false, 48000, channels);
    planarSine.generate(planar);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(right, expected);

    SineGenerator interleavedSine(1000.0f);
    std::vector<float> interleavedSamples(600);
    AudioBuffer<float> interleaved(2, 300, 48000, interleavedSamples.data());
    interleavedSine.generate(interleaved);
    SineGenerator shortSine(1000.0f);
    std::vector<short int> shortSamples(600);
    AudioBuffer<short int> shorts(2, 300, 48000, shortSamples.data());
    shortSine.generate(shorts);
    for (unsigned int f = 0; f < 300; ++f) {
        for (unsigned int c = 0; c < 2; ++c) {
            ASSERT_EQ(interleavedSamples[2 * f + c], expected[f]) << f;
            // Interleaved forms put the frame's sample at 2 * f + c. The 16-bit samples are the
            // float value times 32767, truncated by the cast.
            ASSERT_EQ(shortSamples[2 * f + c], static_cast<short int>(expected[f] * 32767.0f)) << f;
        }
    }
}

TEST(Generator, ASampleRateOfZeroIsRefusedWithoutWriting) {
    SineGenerator sine(1000.0f);
    test::CapturingLogDestination log(LogLevel::Error);
    std::vector<float> samples(16, 7.0f);
    // A rate of 0 leaves the buffer untouched and logs an error containing the text sampleRate >
    // 0.
    sine.generate(samples.data(), 16, 0);
    EXPECT_EQ(samples, std::vector<float>(16, 7.0f));
    EXPECT_TRUE(log.contains("sampleRate > 0"));
}

} // namespace
} // namespace tessaron
