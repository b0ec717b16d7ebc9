/*
 * Builds a WAV file in memory by placing makeWavHeader's bytes in front and copying the caller's
 * samples after them unchanged. The six public forms funnel into encode: pointer forms go
 * directly, buffer forms go through encodeBuffer's mono-or-interleaved check, and array forms go
 * through encodeArray, which derives the frame count. The sample type picks the header's encoding,
 * so the stored bytes are the samples' own in-memory representation.
 */
#include "tessaron/media/wav/WavEncoder.h"

#include "tessaron/core/Precondition.h"
#include "tessaron/media/wav/WavHeader.h"

#include <bit>
#include <cstring>

namespace tessaron {

// Samples are copied byte for byte, so a big-endian host would store them in the wrong byte order.
static_assert(std::endian::native == std::endian::little, "WAV samples are written in place as little-endian");

namespace {

template <typename T>
constexpr WavSampleEncoding encodingOf() {
    // short (2 bytes) maps to 16-bit PCM; float (4 bytes) maps to 32-bit float.
    return sizeof(T) == 2 ? WavSampleEncoding::Signed16 : WavSampleEncoding::Float32;
}

template <typename T>
std::vector<std::uint8_t> encode(const T* samples, std::uint32_t frames, std::uint32_t sampleRate,
                                 std::uint32_t channels) {
    TESSARON_PRECONDITION(channels > 0, {});
    TESSARON_PRECONDITION(samples != nullptr || frames == 0, {});
    // E.g. 1000 stereo float frames give 8000 data bytes.
    const std::uint64_t dataSize = std::uint64_t{frames} * channels * sizeof(T);
    const auto header = makeWavHeader(dataSize, sampleRate, channels, encodingOf<T>());
    // makeWavHeader hands back its zero-filled array when it refuses, while a written header
    // begins with a tag letter, so a zero first byte means refusal.
    if (header[0] == 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes(wavHeaderSize + dataSize);
    std::memcpy(bytes.data(), header.data(), wavHeaderSize);
    if (dataSize > 0) {
        std::memcpy(bytes.data() + wavHeaderSize, samples, dataSize);
    }
    return bytes;
}

template <typename T>
std::vector<std::uint8_t> encodeBuffer(const AudioBuffer<T>& buffer, std::uint32_t sampleRate) {
    // Only one array holds the samples in file order.
    TESSARON_PRECONDITION(buffer.getIsInterleaved() || buffer.getNumberOfChannels() == 1, {});
    // For mono or interleaved buffers, channel 0's pointer is the start of all samples in file
    // order.
    return encode(buffer.getReadPointer(0), buffer.getNumberOfFrames(), sampleRate, buffer.getNumberOfChannels());
}

template <typename T>
std::vector<std::uint8_t> encodeArray(const std::vector<T>& samples, std::uint32_t sampleRate,
                                      std::uint32_t channels) {
    TESSARON_PRECONDITION(channels > 0, {});
    if (samples.empty()) {
        const std::vector<T> silence(channels, T{});
        return encode(silence.data(), 1, sampleRate, channels);
    }
    // Trailing samples that make no whole frame are dropped: 5 samples over 2 channels give 2
    // frames.
    return encode(samples.data(), static_cast<std::uint32_t>(samples.size() / channels), sampleRate, channels);
}

} // namespace

std::vector<std::uint8_t> encodeWav(const short int* samples, std::uint32_t numberOfFrames, std::uint32_t sampleRate,
                                    std::uint32_t numberOfChannels) {
    return encode(samples, numberOfFrames, sampleRate, numberOfChannels);
}

std::vector<std::uint8_t> encodeWav(const AudioBuffer<short int>& buffer, std::uint32_t sampleRate) {
    return encodeBuffer(buffer, sampleRate);
}

std::vector<std::uint8_t> encodeWav(const std::vector<short int>& samples, std::uint32_t sampleRate,
                                    std::uint32_t numberOfChannels) {
    return encodeArray(samples, sampleRate, numberOfChannels);
}

std::vector<std::uint8_t> encodeWav(const float* samples, std::uint32_t numberOfFrames, std::uint32_t sampleRate,
                                    std::uint32_t numberOfChannels) {
    return encode(samples, numberOfFrames, sampleRate, numberOfChannels);
}

std::vector<std::uint8_t> encodeWav(const AudioBuffer<float>& buffer, std::uint32_t sampleRate) {
    return encodeBuffer(buffer, sampleRate);
}

std::vector<std::uint8_t> encodeWav(const std::vector<float>& samples, std::uint32_t sampleRate,
                                    std::uint32_t numberOfChannels) {
    return encodeArray(samples, sampleRate, numberOfChannels);
}

} // namespace tessaron
