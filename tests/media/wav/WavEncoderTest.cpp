/*
 * Tests encodeWav in its pointer, AudioBuffer and vector forms for 16-bit and float samples, and
 * makeWavHeader's switch from RIFF to RF64. One test pins every byte of a small 16-bit file.
 * Others decode the output with WavDecoder::decode and compare the samples, check what empty and
 * partial input produce, and expect an empty result for inputs that cannot be written. The integer
 * helpers copy bytes in host order, so their expected values assume a little-endian host.
 */
#include "tessaron/media/wav/WavDecoder.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/media/wav/WavHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tessaron {
namespace {

// memcpy reads a possibly unaligned field without breaking alignment rules.
std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint64_t u64At(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

TEST(WavEncoder, WritesTheExactLayoutOfASmall16BitFile) {
    const short int samples[] = {1, -1, 256, -256, 32767, -32768};
    // Six samples as 3 frames of 2 channels at 44100 Hz.
    const std::vector<std::uint8_t> bytes = encodeWav(samples, 3, 44100, 2);

    // A JUNK chunk sits at offset 12, the same place where the RF64 form below puts ds64. The byte
    // rate is 44100 × 2 channels × 2 bytes = 176400.
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 108, 0, 0, 0, 'W', 'A', 'V', 'E',
        'J', 'U', 'N', 'K', 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        'f', 'm', 't', ' ', 40, 0, 0, 0,
        0xFE, 0xFF, 2, 0,                   // extensible, 2 channels
        0x44, 0xAC, 0, 0,                   // 44100 Hz
        0x10, 0xB1, 0x02, 0,                // 176400 bytes per second
        4, 0, 16, 0,                        // block align, bits
        22, 0, 16, 0, 0, 0, 0, 0,           // extension size, valid bits, channel mask
        1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71,
        'd', 'a', 't', 'a', 12, 0, 0, 0,
        1, 0, 0xFF, 0xFF, 0, 1, 0, 0xFF, 0xFF, 0x7F, 0, 0x80,
    };
    EXPECT_EQ(bytes, expected);
}

TEST(WavEncoder, FloatFormsWrite32BitFloatWithTheFloatSubFormat) {
    const std::vector<float> samples = {0.5f, -0.25f, 2.0f};
    const std::vector<std::uint8_t> bytes = encodeWav(samples, 48000, 1);
    // A 104-byte header plus 3 floats of 4 bytes each.
    ASSERT_EQ(bytes.size(), 104u + 12u);
    // 48000 Hz × 4 bytes per mono float frame.
    EXPECT_EQ(u32At(bytes, 64), 192000u);      // byte rate
    EXPECT_EQ(bytes[68], 4);                   // block align
    EXPECT_EQ(bytes[70], 32);                  // bits
    EXPECT_EQ(bytes[80], 3);                   // IEEE float GUID
    // The samples follow the header as their raw float bits.
    EXPECT_EQ(std::memcmp(bytes.data() + 104, samples.data(), 12), 0);
}

TEST(WavEncoder, EveryFormDecodesBackToItsSamples) {
    const std::vector<short int> shorts = {16384, -16384, 32767, -32768};
    const std::vector<float> floats = {0.125f, -3.5f, 1.0f, 0.0f};
    short int shortStorage[4] = {16384, -16384, 32767, -32768};
    float floatStorage[4] = {0.125f, -3.5f, 1.0f, 0.0f};
    // Two channels and two frames at 22050 Hz over the arrays above, for the buffer forms.
    const AudioBuffer<short int> shortView(2, 2, 22050, shortStorage);
    const AudioBuffer<float> floatView(2, 2, 22050, floatStorage);
    // The short forms decode at a 1/32768 scale: 16384 gives 0.5 and -32768 gives -1.0.
    const std::vector<float> fromShorts = {0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f};

    const struct {
        const char* form;
        std::vector<std::uint8_t> bytes;
        std::vector<float> samples;
    } rows[] = {
        {"int16 pointer", encodeWav(shorts.data(), 2, 22050, 2), fromShorts},
        {"int16 buffer", encodeWav(shortView, 22050), fromShorts},
        {"int16 array", encodeWav(shorts, 22050, 2), fromShorts},
        {"float pointer", encodeWav(floats.data(), 2, 22050, 2), floats},
        {"float buffer", encodeWav(floatView, 22050), floats},
        {"float array", encodeWav(floats, 22050, 2), floats},
    };
    for (const auto& row : rows) {
        std::vector<float> decoded;
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        ASSERT_TRUE(WavDecoder::decode(row.bytes, decoded, rate, channels)) << row.form;
        EXPECT_EQ(rate, 22050u) << row.form;
        EXPECT_EQ(channels, 2u) << row.form;
        EXPECT_EQ(decoded, row.samples) << row.form;
    }
}

TEST(WavEncoder, ArrayFormsWriteOneSilentFrameForNothingAndDropAPartialFrame) {
    std::vector<float> decoded;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    // An empty input still gives one silent frame, here two zero samples for stereo.
    ASSERT_TRUE(WavDecoder::decode(encodeWav(std::vector<short int>{}, 8000, 2), decoded, rate, channels));
    EXPECT_EQ(decoded, std::vector<float>(2, 0.0f));

    decoded.clear();
    // Three floats in stereo make one whole frame; the odd sample is dropped.
    ASSERT_TRUE(WavDecoder::decode(encodeWav(std::vector<float>{0.5f, 0.25f, 0.125f}, 8000, 2), decoded, rate, channels));
    EXPECT_EQ(decoded, (std::vector<float>{0.5f, 0.25f}));
}

TEST(WavEncoder, RefusesWhatCannotBeWrittenInFileOrder) {
    std::vector<float> left = {1.0f, 2.0f};
    std::vector<float> right = {3.0f, 4.0f};
    float* channels[] = {left.data(), right.data()};
    const AudioBuffer<float> planar(2, 2, false, 8000, channels);
    // A buffer made from separate per-channel arrays encodes to nothing.
    EXPECT_TRUE(encodeWav(planar, 8000).empty());
    // Zero channels also encode to nothing.
    EXPECT_TRUE(encodeWav(left.data(), 2, 8000, 0).empty());
}

TEST(WavHeader, SwitchesToRf64WhenTheRiffSizeWouldReach4GiB) {
    // The RIFF size is the data size plus 96 (see the RF64 check below), so this is the largest
    // data size whose RIFF size still fits in 32 bits.
    const std::uint64_t largestRiff = 0xFFFFFFFFull - 96;  // RIFF size 2^32 - 1
    const auto riff = makeWavHeader(largestRiff, 48000, 2, WavSampleEncoding::Signed16);
    EXPECT_EQ(std::memcmp(riff.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(riff.data() + 12, "JUNK", 4), 0);
    // The low 32 bits of the 8 bytes at offset 4 hold the RIFF size field.
    EXPECT_EQ(u64At(riff.data() + 4) & 0xFFFFFFFF, 0xFFFFFFFFull);

    // One byte more makes the RIFF size 2^32, which no longer fits, so the RF64 form is chosen.
    const std::uint64_t dataSize = largestRiff + 1;
    const auto rf64 = makeWavHeader(dataSize, 48000, 2, WavSampleEncoding::Signed16);
    EXPECT_EQ(std::memcmp(rf64.data(), "RF64", 4), 0);
    // In RF64 the 32-bit size fields are all ones, and the real sizes are held in ds64.
    EXPECT_EQ(u64At(rf64.data() + 4) & 0xFFFFFFFF, 0xFFFFFFFFull);
    EXPECT_EQ(std::memcmp(rf64.data() + 12, "ds64", 4), 0);
    EXPECT_EQ(u64At(rf64.data() + 20), dataSize + 96);  // RIFF size
    EXPECT_EQ(u64At(rf64.data() + 28), dataSize);       // data size
    EXPECT_EQ(u64At(rf64.data() + 36), 0u);             // sample count
    // The data chunk's own 32-bit size is all ones as well.
    EXPECT_EQ(std::memcmp(rf64.data() + 96, "data\xFF\xFF\xFF\xFF", 8), 0);
    // Everything from the fmt chunk on is the same in both forms.
    EXPECT_EQ(std::memcmp(riff.data() + 48, rf64.data() + 48, 48), 0);
}

} // namespace
} // namespace tessaron
