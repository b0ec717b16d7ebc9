/*
 * Tests Resampler, which converts interleaved float or 16-bit audio between two sample rates.
 * Input that does not fit the caller's output capacity is kept and converted first on the next
 * call. Calls with a zero rate, a ratio the converter rejects, more than two channels or a block
 * larger than the scratch convert nothing; some of them keep the input, some log the failed
 * condition. The tests feed ramps and constants through the pointer form, the AudioBuffer form and
 * the std::vector form. They check frame counts and sample values against the one-frame lag that
 * linear conversion shows at equal rates.
 */
#include "tessaron/audio/Resampler.h"
#include "tessaron/audio/SampleConversion.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// Stereo frames whose left sample is the frame index and right sample its negative, so order,
// gaps and channel swaps all show.
std::vector<float> stereoRamp(unsigned int frames, float first = 0.0f) {
    // Interleaved layout: frame f puts its left sample at 2 * f and its right sample at 2 * f + 1.
    std::vector<float> samples(2 * frames);
    for (unsigned int f = 0; f < frames; ++f) {
        // The offset lets a ramp start above zero, e.g. first = 1 gives left 1, 2, 3 and right -1,
        // -2, -3, so a zero read from outside the input cannot pass for real data.
        samples[2 * f] = first + static_cast<float>(f);
        samples[2 * f + 1] = -(first + static_cast<float>(f));
    }
    return samples;
}

// At equal rates the linear converter passes samples through one frame late (a fresh converter
// starts from its first frame), so a ramp 0, 1, 2, ... comes out as 0, 0, 1, 2, ...: every later
// frame steps by exactly 1.
void expectContinuousRamp(const std::vector<float>& left, std::size_t from) {
    // Starts one past `from` so the repeated first frame is not checked as a step: for 0, 0, 1, 2
    // and from = 1, it checks 1 == 0 + 1 and 2 == 1 + 1.
    for (std::size_t i = from + 1; i < left.size(); ++i) {
        // ASSERT stops the test at the first break, so one gap reports once rather than once per
        // later frame.
        ASSERT_EQ(left[i], left[i - 1] + 1.0f) << "at " << i;
    }
}

TEST(Resampler, KeepsLeftoverInputAndConvertsItFirstOnTheNextCall) {
    Resampler resampler(2, 48000);
    const std::vector<float> input = stereoRamp(1000);
    std::vector<float> output(2 * 1000);

    // Arguments here are input, output, input rate, output rate, input frames and output capacity
    // in frames, then the channel count. 1000 frames meet a capacity of 100, so 900 frames' worth
    // must be held back.
    const unsigned int first = resampler.process(input.data(), output.data(), 48000, 48000, 1000, 100, 2, false);
    EXPECT_EQ(first, 100u);  // no more than the capacity
    const int buffered = resampler.getNumberOfBufferedFrames();
    EXPECT_GT(buffered, 0);
    EXPECT_EQ(buffered % 2, 0);  // counted in samples: two per stereo frame
    std::vector<float> left;
    for (unsigned int f = 0; f < first; ++f) {
        left.push_back(output[2 * f]);
        EXPECT_EQ(output[2 * f + 1], -output[2 * f]);
    }

    // No new input (0 frames) and a large capacity, so this call only drains what the first call
    // kept.
    const unsigned int second = resampler.process(input.data(), output.data(), 48000, 48000, 0, 1000, 2, false);
    // At equal rates each held frame yields one output frame, and the count is halved because it
    // is reported in samples.
    EXPECT_EQ(second, static_cast<unsigned int>(buffered / 2));
    for (unsigned int f = 0; f < second; ++f) {
        left.push_back(output[2 * f]);
    }
    EXPECT_EQ(left.front(), 0.0f);
    expectContinuousRamp(left, 1);
    // Joined output reads 0, 0, 1, ..., 998, so across both calls nothing was lost or duplicated
    // at the hand-over.
    EXPECT_EQ(left.back(), 998.0f);  // the last frame waits in the converter's history

    // A capacity of 10 leaves input in the ring, so that reset has something to clear.
    resampler.process(input.data(), output.data(), 48000, 48000, 1000, 10, 2, false);
    EXPECT_GT(resampler.getNumberOfBufferedFrames(), 0);
    resampler.reset();
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0);
}

// The linear converter, handed a single frame, would read the frame before the array it is
// given; a stream fed frame by frame must still come out as the same delayed ramp.
TEST(Resampler, SingleFrameCallsContinueTheSignal) {
    // With one channel only frame[0], the left ramp value, is read per call; with two, both
    // samples are read.
    for (unsigned int channels : {1u, 2u}) {
        Resampler resampler(2, 48000);
        // Starting at 1 makes a stray zero from before the one-frame array visible against the
        // expected 1.
        const std::vector<float> input = stereoRamp(50, 1.0f);
        std::vector<float> left;
        for (unsigned int f = 0; f < 50; ++f) {
            float frame[2] = {input[2 * f], input[2 * f + 1]};
            // Room for two stereo frames, matching the capacity of 2 passed below.
            float out[4] = {};
            const unsigned int generated = resampler.process(frame, out, 48000, 48000, 1, 2, channels, false);
            for (unsigned int g = 0; g < generated; ++g) {
                // g * channels picks the first channel of each generated frame in either layout.
                left.push_back(out[g * channels]);
            }
        }
        // 50 single-frame calls, with at most the last frame held as history.
        ASSERT_GE(left.size(), 49u);
        EXPECT_EQ(left[0], 1.0f) << channels;
        // The first value repeats because a fresh converter starts from its first frame, giving 1,
        // 1, 2, 3, ...
        EXPECT_EQ(left[1], 1.0f) << channels;
        expectContinuousRamp(left, 1);
    }
}

TEST(Resampler, ConvertsToTheRatioItIsGiven) {
    struct Case {
        unsigned int inputRate;
        unsigned int outputRate;
    };
    // Two downsampling and two upsampling cases; 44100 gives a ratio that is not a whole number.
    for (const Case& c : {Case{48000, 16000}, Case{48000, 44100}, Case{16000, 48000}, Case{44100, 48000}}) {
        Resampler resampler(1, 48000);
        const std::vector<float> block(480, 0.5f);
        std::vector<float> output(48000);
        unsigned int total = 0;
        // 100 blocks of 480 frames feed 48000 input frames. For example 16000 -> 48000 expects
        // 144000 output frames, at most 1440 per call, well under the 48000 capacity.
        for (int i = 0; i < 100; ++i) {
            total += resampler.process(block.data(), output.data(), c.inputRate, c.outputRate, 480, 48000, 1, false);
        }
        const double expected = 48000.0 * c.outputRate / c.inputRate;
        // Two frames of slack cover the held history frame and rounding of the fractional ratio.
        EXPECT_NEAR(total, expected, 2.0) << c.inputRate << " -> " << c.outputRate;
        // output[0] comes from the last call, whose history already holds 0.5, so interpolating
        // between equal values gives 0.5.
        EXPECT_NEAR(output[0], 0.5f, 1e-6f);  // a constant stays constant once the history is full
    }
}

TEST(Resampler, ARateOfZeroKeepsTheInputUntilAValidCall) {
    Resampler resampler(2, 48000);
    const std::vector<float> input = stereoRamp(100, 1.0f);
    std::vector<float> output(2 * 200, -7.0f);
    // Preset to nonzero so the checks show the call writes 0 to both out-parameters.
    unsigned int used = 1;
    unsigned int generated = 1;
    // This overload reports consumed input and generated output through its last two arguments
    // instead of a return value.
    resampler.process(input.data(), output.data(), 0, 0, 100, 200, 2, false, used, generated);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(generated, 0u);

    // Each pair has a zero rate on at least one side.
    for (const auto& [in, out] : {std::pair{0u, 0u}, std::pair{48000u, 0u}, std::pair{0u, 48000u}}) {
        EXPECT_EQ(resampler.process(input.data(), output.data(), in, out, 100, 200, 2, false), 0u);
    }
    // The count is in samples: 600 samples are 300 stereo frames of ramp waiting.
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 3 * 200);
    // Output keeps its -7 fill, so the refused calls wrote nothing.
    EXPECT_EQ(output[0], -7.0f);

    // Nothing reached the converter: the next valid call converts the kept input normally.
    const unsigned int converted = resampler.process(input.data(), output.data(), 48000, 48000, 0, 200, 2, false);
    EXPECT_EQ(converted, 200u);
    std::vector<float> left;
    for (unsigned int f = 0; f < converted; ++f) {
        ASSERT_TRUE(std::isfinite(output[2 * f]));
        left.push_back(output[2 * f]);
    }
    // left[0] is the first frame repeated as history, so the ramp proper starts at index 1.
    EXPECT_EQ(left[1], 1.0f);
    EXPECT_EQ(left[100], 100.0f);  // where the second copy of the ramp starts: 100 then 1
    EXPECT_EQ(left[101], 1.0f);
}

TEST(Resampler, ARatioOutsideTheConvertersRangeConvertsNothing) {
    Resampler resampler(1, 48000);
    std::vector<float> input(100, 0.5f);
    std::vector<float> output(48000);
    // Both ratios, 512 up and 1/512 down, are refused by the converter, and the 100 frames of each
    // call are kept.
    EXPECT_EQ(resampler.process(input.data(), output.data(), 1000, 512000, 100, 48000, 1, false), 0u);
    EXPECT_EQ(resampler.process(input.data(), output.data(), 512000, 1000, 100, 48000, 1, false), 0u);
    // Two refused calls of 100 mono frames each leave 200 samples waiting.
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 200);
}

TEST(Resampler, RepeatedCallsThatConvertNothingNeverOverfillTheRing) {
    Resampler resampler(1, 1000);  // a ring of 1000 samples
    std::vector<float> input(400, 0.25f);
    std::vector<float> output(1000);
    CapturingLogDestination capture;
    for (int i = 0; i < 5; ++i) {
        // A zero input rate converts nothing, so each call's 400 samples pile up: 400, 800, then
        // 200 fit and 200 are dropped, then all 400 are dropped twice.
        EXPECT_EQ(resampler.process(input.data(), output.data(), 0, 48000, 400, 1000, 1, false), 0u);
        EXPECT_LE(resampler.getNumberOfBufferedFrames(), 1000);
    }
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 1000);
    // The third call logs 200 dropped frames; the fourth and fifth each log 400.
    EXPECT_TRUE(capture.contains("[Resampler] Input does not fit the input ring: dropped 200 frames."));
    EXPECT_TRUE(capture.contains("dropped 400 frames"));
}

TEST(Resampler, RefusesMoreThanTwoChannels) {
    Resampler resampler(4, 1000);
    std::vector<float> samples(3000);
    // Preset to 9 so the sum proves both out-parameters were set to zero.
    unsigned int used = 9;
    unsigned int generated = 9;
    CapturingLogDestination capture;
    // Three channels are refused even though the Resampler was built with 4.
    resampler.process(samples.data(), samples.data(), 48000, 44100, 100, 100, 3, false, used, generated);
    EXPECT_EQ(used + generated, 0u);
    EXPECT_EQ(resampler.process(samples.data(), samples.data(), 48000, 44100, 100, 100, 3, false), 0u);
    // The log carries the text of the failed channel-count condition.
    EXPECT_TRUE(capture.contains("numChannels <= constants::STEREO"));
    // Refused input is not kept, unlike input refused for its rates.
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0);
}

TEST(Resampler, ConvertsSixteenBitInput) {
    Resampler resampler(1, 48000);
    const std::vector<short int> input(480, 16384);
    std::vector<float> output(480);
    // 480 frames in and a capacity of 480 at equal rates: every frame comes out, with no extra
    // lead frame.
    const unsigned int generated = resampler.process(input.data(), output.data(), 48000, 48000, 480, 480, 1, false);
    ASSERT_EQ(generated, 480u);
    for (unsigned int f = 0; f < 480; ++f) {  // a fresh converter starts from its first frame
        // Exact equality holds because 16384 / 32767 is one value and interpolation between
        // identical samples returns it unchanged.
        ASSERT_EQ(output[f], 16384.0f / 32767.0f) << f;
    }
}

TEST(Resampler, SixteenBitFormsRefuseBlocksLargerThanTheScratch) {
    // A scratch of 100 samples takes 100 mono frames, so a 101-frame 16-bit block is one too many.
    Resampler resampler(1, 100);
    std::vector<short int> input(101, 1000);
    std::vector<float> output(200);
    CapturingLogDestination capture;
    // The refusal happens before buffering, so nothing is kept (checked just below).
    EXPECT_EQ(resampler.process(input.data(), output.data(), 48000, 48000, 101, 200, 1, false), 0u);
    EXPECT_TRUE(capture.contains("[Resampler] A block of 1 channels x 101 frames exceeds the scratch of 100 samples."));
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0);

    std::vector<short int> shortOutput(200);
    const AudioBuffer<short int> in(1, 50, 48000, input.data());
    AudioBuffer<short int> tooLong(1, 101, 48000, shortOutput.data());
    // A 50-frame input fits, but the 101-frame output buffer alone exceeds the scratch and is
    // refused too.
    EXPECT_EQ(resampler.process(in, tooLong, 48000, 48000), 0u);
    EXPECT_TRUE(capture.contains("1 channels x 101 frames"));
}

TEST(Resampler, BufferFormsTakeInterleavedOrMonoViewsOfTheSameShape) {
    Resampler resampler(2, 48000);
    std::vector<float> samples = stereoRamp(100);
    std::vector<float> out(2 * 100);
    // The four-argument AudioBuffer form is interleaved; the six-argument form with false and
    // plane pointers is planar.
    const AudioBuffer<float> interleaved(2, 100, 48000, samples.data());
    AudioBuffer<float> interleavedOut(2, 100, 48000, out.data());
    EXPECT_EQ(resampler.process(interleaved, interleavedOut, 48000, 48000), 100u);
    // The last output frame is 98 because of the one-frame lag, and the negated right channel
    // shows left and right stayed apart.
    EXPECT_EQ(out[2 * 99], 98.0f);
    EXPECT_EQ(out[2 * 99 + 1], -98.0f);

    float* planes[2] = {samples.data(), samples.data() + 100};
    const AudioBuffer<float> planar(2, 100, false, 48000, planes);
    std::vector<float> mono(100);
    AudioBuffer<float> monoOut(1, 100, 48000, mono.data());
    struct Case {
        const AudioBuffer<float>* input;
        AudioBuffer<float>* output;
        const char* condition;
    };
    // Planar input with more than one channel is refused, and so is an output whose channel count
    // differs from the input's.
    const Case cases[] = {
        {&planar, &interleavedOut, "input.getIsInterleaved() || input.getNumberOfChannels() == constants::MONO"},
        {&interleaved, &monoOut, "output.getNumberOfChannels() == input.getNumberOfChannels()"},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps one case's log line from satisfying the other's check.
        CapturingLogDestination capture;
        EXPECT_EQ(resampler.process(*c.input, *c.output, 48000, 48000), 0u);
        EXPECT_TRUE(capture.contains(c.condition)) << c.condition;
    }
}

// A 16-bit conversion rewrites every output frame: after the generated ones with silence, not
// with what an earlier, longer conversion left in the scratch.
TEST(Resampler, SixteenBitBufferFormZeroesTheFramesAfterTheGeneratedOnes) {
    Resampler resampler(1, 48000);
    std::vector<short int> loud(1000, 20000);
    std::vector<short int> out(1000, 0);
    const AudioBuffer<short int> longInput(1, 1000, 48000, loud.data());
    AudioBuffer<short int> output(1, 1000, 48000, out.data());
    // The expected value after 20000 goes to float and back to 16 bits.
    const short int roundTrip = floatToShortSample(shortToFloatSample(20000));
    ASSERT_EQ(resampler.process(longInput, output, 48000, 48000), 1000u);
    ASSERT_EQ(out[999], roundTrip);

    // Reset clears the first conversion's converter state, so the short input converts as if the
    // Resampler were new.
    resampler.reset();
    const AudioBuffer<short int> shortInput(1, 10, 48000, loud.data());
    const unsigned int generated = resampler.process(shortInput, output, 48000, 48000);
    ASSERT_GT(generated, 0u);
    // Ten input frames cannot fill 1000 output frames, which leaves a tail to inspect.
    ASSERT_LT(generated, 1000u);
    EXPECT_EQ(out[generated - 1], roundTrip);
    // These frames held roundTrip from the first conversion and must now be zero.
    for (unsigned int f = generated; f < 1000; ++f) {
        ASSERT_EQ(out[f], 0) << "frame " << f;
    }
}

TEST(Resampler, VectorFormConvertsAcrossChunkBoundaries) {
    struct Case {
        unsigned int samples;
        unsigned int channels;
    };
    // 24000 mono samples, an odd 12001 mono samples, and 30000 stereo samples (15000 frames), each
    // longer than the converter takes in one chunk.
    for (const Case& c : {Case{24000, 1}, Case{12001, 1}, Case{30000, 2}}) {
        Resampler resampler(2, 48000);
        std::vector<float> input(c.samples);
        for (unsigned int i = 0; i < c.samples; ++i) {
            // Integer division gives every channel of a frame that frame's index: stereo reads 0,
            // 0, 1, 1, ...
            input[i] = static_cast<float>(i / c.channels);
        }
        // The seed element must survive, which proves the converted frames are appended after it.
        std::vector<float> output = {42.0f};  // appended to, not cleared
        const unsigned int frames = resampler.process(input, output, 48000, 48000, c.channels);
        EXPECT_EQ(output.front(), 42.0f);
        EXPECT_EQ(output.size(), 1 + std::size_t{frames} * c.channels);
        // frames + 1 >= input frames allows for the single frame held as history.
        EXPECT_GE(frames + 1, c.samples / c.channels) << c.samples;  // at most the history frame short
        std::vector<float> first;
        for (unsigned int f = 0; f < frames; ++f) {
            // The offset of 1 skips the seed element, and f * channels picks each frame's first
            // channel.
            first.push_back(output[1 + f * c.channels]);
        }
        expectContinuousRamp(first, 1);
    }
}

TEST(Resampler, VectorFormOfAnEmptySignalAppendsNothing) {
    Resampler resampler(2, 48000);
    std::vector<float> output = {1.0f, 2.0f};
    // An empty signal at a real ratio adds no samples and leaves existing ones alone.
    EXPECT_EQ(resampler.process(std::vector<float>{}, output, 48000, 44100, 2), 0u);
    EXPECT_EQ(output, (std::vector<float>{1.0f, 2.0f}));
}

// Sizes follow the construction: a small Resampler converts a long signal without overflowing
// its scratch (AddressSanitizer watches), and a high ratio drains its leftover input.
TEST(Resampler, VectorFormFitsSmallResamplersAndHighRatios) {
    struct Case {
        unsigned int maxFrames;
        unsigned int inputRate;
        unsigned int outputRate;
        unsigned int samples;
    };
    // Cases: 20000 samples through a 4800-frame Resampler at 1:1 and at 3:1 down, then 6x up at
    // 48000 frames, and 6x up through only 1000 frames, where 5000 inputs expect 30000 outputs.
    for (const Case& c : {Case{4800, 48000, 48000, 20000}, Case{4800, 48000, 16000, 20000},
                          Case{48000, 8000, 48000, 48000}, Case{1000, 8000, 48000, 5000}}) {
        Resampler resampler(1, c.maxFrames);
        std::vector<float> input(c.samples, 0.5f);
        std::vector<float> output;
        const unsigned int frames = resampler.process(input, output, c.inputRate, c.outputRate, 1);
        const double expected = static_cast<double>(c.samples) * c.outputRate / c.inputRate;
        // Eight frames of slack allow for history and rounding across the many internal chunks.
        EXPECT_NEAR(frames, expected, 8.0) << c.maxFrames << " " << c.inputRate << " -> " << c.outputRate;
        // The vector form leaves nothing in the ring, even when upsampling makes output outrun the
        // capacity per chunk.
        EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0);
        // The middle sample sits well inside the signal, where the constant must come through
        // unchanged.
        EXPECT_NEAR(output[output.size() / 2], 0.5f, 1e-6f);
    }
}

} // namespace
} // namespace tessaron
