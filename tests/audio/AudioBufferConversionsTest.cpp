/*
 * Tests the free conversion functions over AudioBuffer views: layout changes (deinterleave,
 * interleave), sample-type changes (float to short and back), fanning mono out to several
 * channels, and mixing channels down to mono. Each test wraps local std::arrays in views, calls
 * one conversion, then checks the arrays themselves, since the views own no memory. Refusal cases
 * install a CapturingLogDestination. They match the logged check text by substring and then
 * confirm that the target memory is still all zero. That shows a refused conversion logs and
 * returns without writing anything.
 */
#include "tessaron/audio/AudioBufferConversions.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// Two channels of three frames go from interleaved to planar and back, and the result must equal
// the start.
TEST(AudioBufferConversions, DeinterleaveAndInterleaveRoundTrip) {
    std::array<float, 6> interleaved = {1, 2, 3, 4, 5, 6};
    std::array<float, 3> left = {};
    std::array<float, 3> right = {};
    float* planes[2] = {left.data(), right.data()};
    // The single-pointer constructor with two channels gives an interleaved view, as
    // AudioBufferTest shows.
    AudioBuffer<float> in(2, 3, 48000, interleaved.data());
    // The planar target uses a rate different from the input's 48000, so the check below can tell
    // that the rate was not copied over.
    AudioBuffer<float> planar(2, 3, false, 16000, planes);

    deinterleave(in, planar);
    // Frame f of channel c sits at interleaved[f * 2 + c]: left takes indices 0, 2 and 4 (values
    // 1, 3, 5), and right takes 1, 3 and 5.
    EXPECT_EQ(left, (std::array<float, 3>{1, 3, 5}));
    EXPECT_EQ(right, (std::array<float, 3>{2, 4, 6}));
    EXPECT_EQ(planar.getSampleRate(), 16000u);  // the output's rate is not changed

    std::array<float, 6> back = {};
    AudioBuffer<float> out(2, 3, 48000, back.data());
    interleave(planar, out);
    // Interleaving the planar data again restores the original order exactly.
    EXPECT_EQ(back, interleaved);
}

TEST(AudioBufferConversions, LayoutConversionsRefuseWrongShapes) {
    std::array<short int, 8> samples = {1, 2, 3, 4, 5, 6, 7, 8};
    std::array<short int, 8> target = {};
    // Both plane pointers point into the same samples array, at offsets 0 and 4, so the planar
    // input needs no second array.
    short int* samplePlanes[2] = {samples.data(), samples.data() + 4};
    // Every target view writes into the same target array, so one all-zero check catches a write
    // by any refused case.
    short int* targetPlanes[2] = {target.data(), target.data() + 4};
    AudioBuffer<short int> mono(1, 4, 8000, samples.data());
    AudioBuffer<short int> interleaved(2, 4, 8000, samples.data());
    AudioBuffer<short int> planar(2, 4, false, 8000, samplePlanes);
    AudioBuffer<short int> planarTarget(2, 4, false, 8000, targetPlanes);
    // This target is one frame shorter than the four-frame input, so only the frame-count check
    // differs.
    AudioBuffer<short int> planarTargetShort(2, 3, false, 8000, targetPlanes);
    AudioBuffer<short int> interleavedTarget(2, 4, 8000, target.data());
    // Three channels against the two-channel planar input, so only the channel-count check fails
    // for interleave.
    AudioBuffer<short int> threeChannelTarget(3, 2, true, 8000, targetPlanes);

    // Each case pairs one conversion with its input, its output and the check text expected in the
    // log.
    struct Case {
        void (*convert)(const AudioBuffer<short int>&, AudioBuffer<short int>&);
        const AudioBuffer<short int>* in;
        AudioBuffer<short int>* out;
        const char* condition;
    };
    const std::vector<Case> cases = {
        {deinterleave<short int>, &mono, &planarTarget, "inputBuffer.getNumberOfChannels() != 1"},
        {deinterleave<short int>, &planar, &planarTarget, "inputBuffer.getIsInterleaved() == true"},
        {deinterleave<short int>, &interleaved, &interleavedTarget, "outputBuffer.getIsInterleaved() == false"},
        {deinterleave<short int>, &interleaved, &planarTargetShort,
         "inputBuffer.getNumberOfFrames() == outputBuffer.getNumberOfFrames()"},
        {interleave<short int>, &mono, &interleavedTarget, "inputBuffer.getNumberOfChannels() != 1"},
        {interleave<short int>, &interleaved, &interleavedTarget, "inputBuffer.getIsInterleaved() == false"},
        {interleave<short int>, &planar, &planarTarget, "outputBuffer.getIsInterleaved() == true"},
        {interleave<short int>, &planar, &threeChannelTarget,
         "inputBuffer.getNumberOfChannels() == outputBuffer.getNumberOfChannels()"},
    };
    // Each refused call must log its own condition and leave target untouched.
    for (const Case& c : cases) {
        // Starts each case from zeros so the check below covers this case alone.
        target.fill(0);
        // The capture lives for one iteration, so it holds only this case's messages.
        CapturingLogDestination capture;
        c.convert(*c.in, *c.out);
        EXPECT_TRUE(capture.contains(c.condition)) << c.condition;
        EXPECT_EQ(target, (std::array<short int, 8>{})) << c.condition;
    }
}

TEST(AudioBufferConversions, SampleTypeConversionsFollowTheInputLayout) {
    std::array<float, 2> left = {1.0f, 0.5f};
    std::array<float, 2> right = {-1.0f, 2.0f};
    float* planes[2] = {left.data(), right.data()};
    std::array<short int, 2> shortLeft = {};
    std::array<short int, 2> shortRight = {};
    short int* shortPlanes[2] = {shortLeft.data(), shortRight.data()};
    AudioBuffer<float> floats(2, 2, false, 48000, planes);
    AudioBuffer<short int> shorts(2, 2, false, 48000, shortPlanes);

    // Samples are scaled by 32767 and truncated toward zero, with out-of-range values clamped. For
    // example, 0.5 * 32767 = 16383.5 becomes 16383, and 2.0 clamps to 32767.
    floatToShortInt(floats, shorts);
    EXPECT_EQ(shortLeft, (std::array<short int, 2>{32767, 16383}));
    EXPECT_EQ(shortRight, (std::array<short int, 2>{-32767, 32767}));

    std::array<short int, 4> interleavedShorts = {-32768, 32767, 0, 16384};
    std::array<float, 4> interleavedFloats = {};
    AudioBuffer<short int> in(2, 2, 48000, interleavedShorts.data());
    AudioBuffer<float> out(2, 2, 48000, interleavedFloats.data());
    // Going back divides by 32767 without clamping: -32768 / 32767 gives about -1.0000305, and
    // 16384 gives 16384 / 32767.
    shortIntToFloat(in, out);
    // -32768 has no positive counterpart, so it lands just below -1.
    EXPECT_FLOAT_EQ(interleavedFloats[0], -1.0000305f);
    EXPECT_EQ(interleavedFloats[1], 1.0f);
    EXPECT_EQ(interleavedFloats[3], 16384.0f / 32767.0f);
}

TEST(AudioBufferConversions, ShortToFloatInPlaceClampsThroughIntegers) {
    std::array<float, 2> memory = {};
    const std::array<short int, 2> samples = {-32768, 32767};
    // The two shorts fill the first four bytes of the float array, so input and output share
    // memory.
    std::memcpy(memory.data(), samples.data(), sizeof(samples));
    // Passing through void* lets the float storage be viewed as short int.
    void* raw = memory.data();
    AudioBuffer<short int> in(2, 1, 48000, static_cast<short int*>(raw));
    // Output float 0 covers the bytes of both input shorts, so the expected values hold only if
    // both inputs are read before that write.
    AudioBuffer<float> out(2, 1, 48000, memory.data());
    shortIntToFloat(in, out);
    // The same -32768 that gives -1.0000305 out of place comes out here as exactly -1.0f.
    EXPECT_EQ(memory, (std::array<float, 2>{-1.0f, 1.0f}));
}

TEST(AudioBufferConversions, SampleTypeConversionsRefuseAnotherShapeOrLayout) {
    std::array<float, 4> floats = {0.5f, 0.5f, 0.5f, 0.5f};
    float* floatPlanes[2] = {floats.data(), floats.data() + 2};
    std::array<short int, 4> shorts = {};
    AudioBuffer<float> planar(2, 2, false, 48000, floatPlanes);
    AudioBuffer<float> interleaved(2, 2, 48000, floats.data());
    // All three short views cover the shorts array, so one zero check below covers every refused
    // case.
    AudioBuffer<short int> interleavedShorts(2, 2, 48000, shorts.data());
    AudioBuffer<short int> monoShorts(1, 4, 48000, shorts.data());
    AudioBuffer<short int> fewerFrames(2, 1, 48000, shorts.data());

    struct Case {
        const AudioBuffer<float>* in;
        AudioBuffer<short int>* out;
        const char* condition;
    };
    const std::vector<Case> cases = {
        {&planar, &interleavedShorts, "inputBuffer.getIsInterleaved() == outputBuffer.getIsInterleaved()"},
        {&interleaved, &monoShorts, "inputBuffer.getNumberOfChannels() == outputBuffer.getNumberOfChannels()"},
        {&interleaved, &fewerFrames, "inputBuffer.getNumberOfFrames() == outputBuffer.getNumberOfFrames()"},
    };
    for (const Case& c : cases) {
        CapturingLogDestination capture;
        floatToShortInt(*c.in, *c.out);
        EXPECT_TRUE(capture.contains(c.condition)) << c.condition;
        // Still all zero: no refused float-to-short call wrote anything.
        EXPECT_EQ(shorts, (std::array<short int, 4>{}));
    }

    std::array<float, 4> back = {};
    float* backPlanes[2] = {back.data(), back.data() + 2};
    AudioBuffer<float> planarBack(2, 2, false, 48000, backPlanes);
    CapturingLogDestination capture;
    // Interleaved shorts into a planar float view is refused on layout, just as in the
    // float-to-short direction.
    shortIntToFloat(interleavedShorts, planarBack);
    EXPECT_TRUE(capture.contains("inputBuffer.getIsInterleaved() == outputBuffer.getIsInterleaved()"));
    EXPECT_EQ(back, (std::array<float, 4>{}));
}

// Eight mono samples from -1 to 1 go to shorts and back, and each must stay within one 16-bit
// step.
TEST(AudioBufferConversions, FloatShortFloatRoundTripStaysWithinOneStep) {
    std::array<float, 8> original = {-1.0f, -0.75f, -0.1f, 0.0f, 0.001f, 0.3f, 0.9999f, 1.0f};
    std::array<short int, 8> shorts = {};
    std::array<float, 8> back = {};
    AudioBuffer<float> in(1, 8, 48000, original.data());
    AudioBuffer<short int> middle(1, 8, 48000, shorts.data());
    AudioBuffer<float> out(1, 8, 48000, back.data());
    floatToShortInt(in, middle);
    shortIntToFloat(middle, out);
    for (std::size_t i = 0; i < original.size(); ++i) {
        // Truncation toward zero loses less than one 16-bit step.
        EXPECT_NEAR(back[i], original[i], 1.0f / 32767.0f) << i;
        // Truncation never makes a value larger: 0.3 * 32767 = 9830.1 becomes 9830, and 9830 /
        // 32767 is about 0.29999.
        EXPECT_LE(std::abs(back[i]), std::abs(original[i])) << i;
    }
}

TEST(AudioBufferConversions, MonoToMultiChannelFillsEveryChannel) {
    std::array<short int, 2> mono = {7, 8};
    std::array<short int, 6> interleaved = {};
    AudioBuffer<short int> in(1, 2, 8000, mono.data());
    // Three channels over one pointer make an interleaved target of 3 * 2 samples.
    AudioBuffer<short int> out(3, 2, 8000, interleaved.data());
    monoToMultiChannel(in, out);
    // Each mono sample is repeated in every channel of its frame.
    EXPECT_EQ(interleaved, (std::array<short int, 6>{7, 7, 7, 8, 8, 8}));

    std::array<short int, 2> left = {};
    std::array<short int, 2> right = {};
    short int* planes[2] = {left.data(), right.data()};
    AudioBuffer<short int> planar(2, 2, false, 8000, planes);
    // A planar target gets a full copy of the mono samples in each plane.
    monoToMultiChannel(in, planar);
    EXPECT_EQ(left, mono);
    EXPECT_EQ(right, mono);

    std::array<short int, 2> copy = {};
    AudioBuffer<short int> monoOut(1, 2, 8000, copy.data());
    // A one-channel target simply receives a copy.
    monoToMultiChannel(in, monoOut);
    EXPECT_EQ(copy, mono);

    // This capture collects the messages of both refused calls below.
    CapturingLogDestination capture;
    // The two-channel planar view is not mono, so it is refused as input.
    monoToMultiChannel(planar, out);
    EXPECT_TRUE(capture.contains("inputBuffer.getNumberOfChannels() == 1"));
    // Three channels but only one frame, against the two-frame mono input.
    AudioBuffer<short int> longer(3, 1, 8000, interleaved.data());
    monoToMultiChannel(in, longer);
    EXPECT_TRUE(capture.contains("inputBuffer.getNumberOfFrames() == outputBuffer.getNumberOfFrames()"));
}

TEST(AudioBufferConversions, MultiChannelToMonoMixesEitherLayout) {
    std::array<float, 2> left = {1, 1};
    std::array<float, 2> right = {3, 3};
    float* planes[2] = {left.data(), right.data()};
    AudioBuffer<float> planar(2, 2, false, 48000, planes);
    std::array<float, 2> mono = {};
    AudioBuffer<float> out(1, 2, 48000, mono.data());

    // With true the channels are averaged, (1 + 3) / 2 = 2; with false they are summed, 1 + 3 = 4.
    multiChannelToMono(planar, out, true);
    EXPECT_EQ(mono, (std::array<float, 2>{2, 2}));
    multiChannelToMono(planar, out, false);
    EXPECT_EQ(mono, (std::array<float, 2>{4, 4}));

    std::array<float, 4> frames = {1, 3, 5, 7};
    AudioBuffer<float> interleaved(2, 2, 48000, frames.data());
    // The interleaved frames {1, 3} and {5, 7} average to 2 and 6.
    multiChannelToMono(interleaved, out, true);
    EXPECT_EQ(mono, (std::array<float, 2>{2, 6}));

    CapturingLogDestination capture;
    // A two-channel output is refused, and left keeps its values.
    multiChannelToMono(interleaved, planar, true);
    EXPECT_TRUE(capture.contains("outputBuffer.isMono() == true"));
    EXPECT_EQ(left, (std::array<float, 2>{1, 1}));
}

} // namespace
} // namespace tessaron
