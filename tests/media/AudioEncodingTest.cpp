/*
 * Tests encodeAudio. For WAV it clamps each float sample to [-1, 1], multiplies it by 32767 and
 * truncates it to a 16-bit integer, and the output bytes equal encodeWav's for those integers.
 * Planar and mono views are written in interleaved frame order. Other codecs return no bytes.
 */
#include "tessaron/media/AudioEncoding.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// Skips the 104-byte header this encoder writes. A 116-byte file therefore holds 12 bytes, which
// is 6 samples.
std::vector<short int> storedSamples(const std::vector<std::uint8_t>& bytes) {
    std::vector<short int> samples((bytes.size() - 104) / 2);
    std::memcpy(samples.data(), bytes.data() + 104, samples.size() * 2);
    return samples;
}

TEST(AudioEncoding, WavLimitsScalesAndTruncatesTo16Bits) {
    std::vector<float> samples = {1.5f, -1.5f, 0.5f, -1.0f, -0.00002f, 0.99999f};
    const AudioBuffer<float> interleaved(2, 3, 44100, samples.data());
    const std::vector<std::uint8_t> bytes = encodeAudio(interleaved, Codec::Wav);
    ASSERT_EQ(bytes.size(), 116u);
    // The values trace as follows: 1.5 clamps to 1 and gives 32767; 0.5 × 32767 = 16383.5
    // truncates to 16383; -0.00002 gives about -0.66, which truncates to 0; 0.99999 gives about
    // 32766.7, which becomes 32766.
    const short int expected[] = {32767, -32767, 16383, -32767, 0, 32766};
    EXPECT_EQ(bytes, encodeWav(expected, 3, 44100, 2));
    EXPECT_EQ(storedSamples(bytes), std::vector<short int>(std::begin(expected), std::end(expected)));
}

TEST(AudioEncoding, MonoAndPlanarViewsAreWrittenInFrameOrder) {
    std::vector<float> left = {0.5f, 0.25f};
    std::vector<float> right = {-0.5f, -0.25f};
    float* channels[] = {left.data(), right.data()};
    const AudioBuffer<float> planar(2, 2, false, 8000, channels);
    EXPECT_EQ(storedSamples(encodeAudio(planar, Codec::Wav)), (std::vector<short int>{16383, -16383, 8191, -8191}));
    const AudioBuffer<float> mono(1, 2, 8000, left.data());
    EXPECT_EQ(storedSamples(encodeAudio(mono, Codec::Wav)), (std::vector<short int>{16383, 8191}));
}

TEST(AudioEncoding, OtherCodecsGiveNoBytes) {
    std::vector<float> samples = {0.5f};
    const AudioBuffer<float> mono(1, 1, 8000, samples.data());
    const struct {
        Codec codec;
        std::vector<std::string> messages;
    } rows[] = {{Codec::Ogg, {"Ogg codec not supported"}}, {Codec::Mp3, {"Mp3 codec not supported"}}, {Codec::Apple, {}}};
    for (const auto& row : rows) {
        CapturingLogDestination log;
        EXPECT_TRUE(encodeAudio(mono, row.codec).empty());
        EXPECT_EQ(log.messages(), row.messages);
    }
}

} // namespace
} // namespace tessaron
