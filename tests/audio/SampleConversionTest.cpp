/*
 * Tests single-sample conversions between float, 16-bit, 32-bit and mu-law samples, and their
 * array forms. The array forms cover long inputs that take the vector path and same-address calls
 * where input and output share memory. Further tests cover bit-exact interleaving and
 * deinterleaving, and mixing several channels to mono, by sum or by average, with results clamped
 * to the sample type's range. Each expected value is either given directly or computed with the
 * single-sample rule that the bulk form must match.
 */
#include "tessaron/audio/Interleaving.h"
#include "tessaron/audio/Limit.h"
#include "tessaron/audio/Mixing.h"
#include "tessaron/audio/SampleConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

namespace tessaron {
namespace {

constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SampleConversion, FloatToShortClampsAndTruncates) {
    // Floats scale by 32767 and truncate toward zero: 0.5 gives 16383.5, truncated to 16383, and
    // 1e-5 gives about 0.33, truncated to 0. Out-of-range values clamp to +-32767, never -32768,
    // and NaN gives 0.
    const std::vector<std::pair<float, short int>> cases = {
        {1.5f, 32767}, {1.0f, 32767},   {-1.0f, -32767}, {-3.0f, -32767}, {0.5f, 16383},
        {-0.5f, -16383}, {0.0f, 0}, {1e-5f, 0}, {quietNaN, 0},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(floatToShortSample(input), expected) << input;
    }
}

TEST(SampleConversion, FloatToInt32ReachesBothEndsOfTheRange) {
    // Here 0.5 maps to 2^30, and the ends clamp to INT_MAX and INT_MIN, so -1 reaches the full
    // negative end.
    const std::vector<std::pair<float, int>> cases = {
        {1.0f, INT_MAX}, {2.0f, INT_MAX}, {-1.0f, INT_MIN}, {-7.0f, INT_MIN}, {0.5f, 1073741824}, {0.0f, 0}, {quietNaN, 0},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(floatToInt32Sample(input), expected) << input;
    }
}

TEST(SampleConversion, ShortAndInt32WidenThroughFloat) {
    // -32768 divided by 32767 lands slightly below -1 and is not clamped.
    EXPECT_EQ(shortToFloatSample(-32768), -32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(shortToFloatSample(-32768), -1.0000305f);
    EXPECT_EQ(shortToFloatSample(32767), 1.0f);
    // INT_MIN gives exactly -1 and 2^30 gives 0.5, consistent with division by 2^31.
    EXPECT_EQ(int32ToFloatSample(INT_MIN), -1.0f);
    EXPECT_EQ(int32ToFloatSample(1073741824), 0.5f);
    // 16-bit extremes map to the 32-bit extremes at both ends, and 0 stays 0.
    EXPECT_EQ(shortToInt32Sample(32767), INT_MAX);
    EXPECT_EQ(shortToInt32Sample(-32768), INT_MIN);
    EXPECT_EQ(shortToInt32Sample(0), 0);
}

TEST(SampleConversion, MuLawDecodesTheG711Table) {
    // Spot values from both halves of the code space; the loop below pairs each code with its
    // partner that has the top bit set.
    EXPECT_EQ(muLawToShort(0x00), -32124);
    EXPECT_EQ(muLawToShort(0x80), 32124);
    EXPECT_EQ(muLawToShort(0x7F), 0);
    EXPECT_EQ(muLawToShort(0xFF), 0);
    EXPECT_EQ(muLawToShort(0xFE), 8);
    EXPECT_EQ(muLawToShort(0x7E), -8);
    // Each code below 0x80 must decode to the negative of the same code with the top bit set.
    for (int code = 0; code < 0x80; ++code) {  // symmetric halves
        EXPECT_EQ(muLawToShort(static_cast<unsigned char>(code)),
                  -muLawToShort(static_cast<unsigned char>(code | 0x80)));
    }
}

TEST(SampleConversion, ArrayFormsApplyTheSampleRulesInOrder) {
    const std::array<float, 4> floats = {1.5f, -1.0f, 0.5f, 0.0f};
    std::array<short int, 4> shorts = {};
    // Array forms return the number of samples converted and apply the same clamp and truncation
    // as the single-sample rule.
    EXPECT_EQ(floatToShortSamples(floats.data(), shorts.data(), 4), 4u);
    EXPECT_EQ(shorts, (std::array<short int, 4>{32767, -32767, 16383, 0}));

    std::array<int, 3> ints = {};
    const std::array<float, 3> source = {1.0f, -1.0f, 0.5f};
    EXPECT_EQ(floatToInt32Samples(source.data(), ints.data(), 3), 3u);
    EXPECT_EQ(ints, (std::array<int, 3>{INT_MAX, INT_MIN, 1073741824}));
    std::array<float, 3> back = {};
    EXPECT_EQ(int32ToFloatSamples(ints.data(), back.data(), 3), 3u);
    // These three values survive float to int32 and back exactly.
    EXPECT_EQ(back, (std::array<float, 3>{1.0f, -1.0f, 0.5f}));
}

// Long arrays take the vector path (up to 16 samples a step, then a scalar tail); it must give
// exactly the single-sample rule everywhere, each special value landing in many lanes.
TEST(SampleConversion, LongFloatToShortArraysFollowTheSampleRule) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> specials = {quietNaN, inf, -inf, 1.0f, -1.0f, 1.0000001f, -1.0000001f, 0.99999f,
                                         -0.0f, 1e-30f, 0.5f, -0.5f, 3e38f, -3e38f, 0.123456f};
    std::vector<float> input;
    // 157 samples give nine full 16-sample steps plus a 13-sample tail. The 15 special values
    // cycle through different lanes, and every third sample is scaled by 0.75.
    for (int i = 0; i < 157; ++i) {
        input.push_back(specials[static_cast<std::size_t>(i) % specials.size()] * (i % 3 == 2 ? 0.75f : 1.0f));
    }
    std::vector<short int> output(input.size());
    floatToShortSamples(input.data(), output.data(), static_cast<unsigned int>(input.size()));
    for (std::size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(output[i], floatToShortSample(input[i])) << "sample " << i << " = " << input[i];
    }
}

TEST(SampleConversion, SameWidthConversionsWorkInPlace) {
    std::array<float, 3> memory = {1.0f, -1.0f, 0.25f};
    void* raw = memory.data();
    // float and int have the same size, so each output overwrites exactly the input it came from.
    floatToInt32Samples(memory.data(), static_cast<int*>(raw), 3);
    int32ToFloatSamples(static_cast<const int*>(raw), memory.data(), 3);
    EXPECT_EQ(memory, (std::array<float, 3>{1.0f, -1.0f, 0.25f}));
}

// In place, the wider output must never overwrite input not yet read.
TEST(SampleConversion, ShortToInt32InPlaceEqualsSeparateMemory) {
    const std::array<short int, 6> input = {-32768, -1, 0, 1, 12345, 32767};
    std::array<int, 6> separate = {};
    shortToInt32Samples(input.data(), separate.data(), 6);

    std::array<int, 6> memory = {};
    // The 16-bit inputs are copied into the front of the int array, so output grows over input
    // that is still unread.
    std::memcpy(memory.data(), input.data(), sizeof(input));
    void* raw = memory.data();
    shortToInt32Samples(static_cast<const short int*>(raw), memory.data(), 6);
    EXPECT_EQ(memory, separate);
}

// Separate memory divides by 32767 unclamped; in place goes through 32-bit integers.
TEST(SampleConversion, ShortToFloatDiffersInPlaceFromSeparateMemory) {
    const std::array<short int, 3> input = {-32768, 32767, 0};
    std::array<float, 3> separate = {};
    EXPECT_EQ(shortToFloatSamples(input.data(), separate.data(), 3), 3u);
    EXPECT_FLOAT_EQ(separate[0], -1.0000305f);
    EXPECT_EQ(separate[1], 1.0f);

    std::array<float, 3> memory = {};
    std::memcpy(memory.data(), input.data(), sizeof(input));
    void* raw = memory.data();
    // In place, -32768 goes through INT_MIN and so becomes exactly -1.0.
    EXPECT_EQ(shortToFloatSamples(static_cast<const short int*>(raw), memory.data(), 3), 3u);
    EXPECT_EQ(memory, (std::array<float, 3>{-1.0f, 1.0f, 0.0f}));
}

TEST(SampleConversion, MuLawArraysDecodeInPlace) {
    std::array<float, 4> memory = {};
    const std::array<unsigned char, 4> codes = {0x00, 0x80, 0xFF, 0xFE};
    // The four code bytes sit in the first bytes of the float array, and each decoded float is
    // wider than its code.
    std::memcpy(memory.data(), codes.data(), codes.size());
    void* raw = memory.data();
    EXPECT_EQ(muLawToFloatArray(static_cast<const unsigned char*>(raw), memory.data(), 4), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // In place, each code follows the chain mu-law to 16-bit to 32-bit to float.
        const int widened = shortToInt32Sample(muLawToShort(codes[i]));
        EXPECT_EQ(memory[i], int32ToFloatSample(widened)) << i;
    }

    std::array<short int, 4> shorts = {};
    muLawToShortArray(codes.data(), shorts.data(), 4);
    EXPECT_EQ(shorts, (std::array<short int, 4>{-32124, 32124, 0, 8}));
}

TEST(Interleaving, CopiesBitForBitBetweenLayouts) {
    // Three channels check that the layout code is not limited to stereo.
    for (unsigned int channels : {2u, 3u}) {
        const unsigned int frames = 5;
        std::vector<float> interleaved(channels * frames);
        for (std::size_t i = 0; i < interleaved.size(); ++i) {
            interleaved[i] = static_cast<float>(i) + 0.5f;
        }
        interleaved[1] = quietNaN;  // copied, not computed with
        std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
        std::vector<float*> pointers;
        for (auto& plane : planes) {
            pointers.push_back(plane.data());
        }
        // Deinterleave returns the frame count and puts sample f * channels + c into plane c at
        // frame f.
        EXPECT_EQ(buffer::deinterleaveSamples<float>(interleaved.data(), pointers.data(), channels, frames), frames);
        EXPECT_EQ(planes[channels - 1][frames - 1], interleaved.back());
        EXPECT_EQ(planes[0][1], interleaved[channels]);

        std::vector<float> back(channels * frames);
        EXPECT_EQ(buffer::interleaveSamples<float>(pointers.data(), back.data(), channels, frames), frames);
        // memcmp compares bits, so the NaN at index 1 must match too, where an equality test would
        // fail.
        EXPECT_EQ(std::memcmp(back.data(), interleaved.data(), back.size() * sizeof(float)), 0) << channels;
    }
}

TEST(Mixing, ShortMixesClampInsteadOfWrapping) {
    std::array<short int, 2> left = {30000, -30000};
    std::array<short int, 2> right = {30000, -30000};
    const short int* planes[2] = {left.data(), right.data()};
    std::array<short int, 2> out = {};
    // Sums of 60000 and -60000 clamp to 32767 and -32768; unlike float to 16-bit, the negative end
    // here reaches -32768.
    mixPlanarToMono<short int>(planes, out.data(), 2, 2, false);
    EXPECT_EQ(out, (std::array<short int, 2>{32767, -32768}));
    mixPlanarToMono<short int>(planes, out.data(), 2, 2, true);
    // Normalizing averages instead: (30000 + 30000) / 2 stays 30000.
    EXPECT_EQ(out, (std::array<short int, 2>{30000, -30000}));

    const std::array<short int, 6> frames = {1, 2, 4, -1, -2, -4};  // 3 channels
    std::array<short int, 2> mixed = {};
    mixInterleavedToMono<short int>(frames.data(), mixed.data(), 3, 2, true);
    EXPECT_EQ(mixed, (std::array<short int, 2>{2, -2}));  // 7/3 and -7/3 truncated toward zero
}

TEST(Mixing, FloatMixesAverageOrSumAndClampInfinity) {
    const std::array<float, 4> frames = {1, 3, 5, 7};
    std::array<float, 2> out = {};
    // Averages pairs: (1 + 3) / 2 = 2 and (5 + 7) / 2 = 6; the sum form below gives 4 and 12.
    mixInterleavedToMono<float>(frames.data(), out.data(), 2, 2, true);
    EXPECT_EQ(out, (std::array<float, 2>{2, 6}));
    mixInterleavedToMono<float>(frames.data(), out.data(), 2, 2, false);
    EXPECT_EQ(out, (std::array<float, 2>{4, 12}));

    const float huge = std::numeric_limits<float>::max();
    std::array<float, 1> a = {huge};
    std::array<float, 1> b = {huge};
    std::array<float, 1> c = {-huge};
    const float* planes[3] = {a.data(), b.data(), c.data()};
    std::array<float, 1> mixed = {};
    mixPlanarToMono<float>(planes, mixed.data(), 2, 1, false);  // a + b overflows to infinity
    EXPECT_EQ(mixed[0], huge);
    mixPlanarToMono<float>(planes, mixed.data(), 3, 1, false);  // channel order: (a + b) + c
    // Infinity plus -huge stays infinity, which is clamped to huge.
    EXPECT_EQ(mixed[0], huge);
}

// Long blocks take the vector path; it must follow the per-frame rule bit for bit.
TEST(Mixing, LongStereoFloatMixesFollowTheFrameRule) {
    const float huge = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> left = {1, -0.0f, huge, -huge, quietNaN, inf, 0.25f, -inf, 3, -0.0f, 5, 6, 7};
    std::vector<float> right = {2, -0.0f, huge, -huge, 1, -1, 0.5f, 1, inf, 0.0f, -5, 6, -7};
    const float* planes[2] = {left.data(), right.data()};
    std::vector<float> out(left.size());
    for (bool normalize : {false, true}) {
        mixPlanarToMono<float>(planes, out.data(), 2, static_cast<unsigned int>(out.size()), normalize);
        for (std::size_t f = 0; f < out.size(); ++f) {
            // Starting from 0.0f makes the reference follow the frame rule even for signs of zero:
            // two -0.0 inputs sum to +0.0.
            const float sum = 0.0f + left[f] + right[f];
            // limit clamps the sum, or the half-sum when normalizing, to the finite float range.
            const float expected = limit(std::numeric_limits<float>::lowest(), huge, sum * (normalize ? 0.5f : 1.0f));
            // memcmp makes NaN frames and signed zeros count, which an equality test would blur.
            EXPECT_EQ(std::memcmp(&out[f], &expected, sizeof(float)), 0) << "frame " << f << ": " << out[f];
        }
    }
}

TEST(Mixing, OneChannelIsCopied) {
    const std::array<short int, 3> only = {-32768, 5, 32767};
    const short int* planes[1] = {only.data()};
    std::array<short int, 3> out = {};
    // With one channel, averaging divides by 1, so even -32768 is copied unchanged.
    mixPlanarToMono<short int>(planes, out.data(), 1, 3, true);
    EXPECT_EQ(out, only);
    std::array<short int, 3> interleavedOut = {};
    mixInterleavedToMono<short int>(only.data(), interleavedOut.data(), 1, 3, true);
    EXPECT_EQ(interleavedOut, only);
}

} // namespace
} // namespace tessaron
