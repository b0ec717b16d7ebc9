#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"

#include <cstdint>
#include <vector>

namespace tessaron {

// The complete bytes of a WAV file (the layout of makeWavHeader, then the samples) from
// interleaved samples held in memory: 16-bit forms write 16-bit PCM, float forms 32-bit IEEE
// float, both samples unchanged. The whole file is built in memory.
//
// Buffer forms take a mono or interleaved view (a planar view of several channels is refused:
// empty bytes). Array forms take frames = size / channels and write one frame of silence for an
// empty array. A channel count of 0 is refused (empty bytes).

TESSARON_API std::vector<std::uint8_t> encodeWav(const short int* samples, std::uint32_t numberOfFrames,
                                                 std::uint32_t sampleRate, std::uint32_t numberOfChannels);
TESSARON_API std::vector<std::uint8_t> encodeWav(const AudioBuffer<short int>& buffer, std::uint32_t sampleRate);
TESSARON_API std::vector<std::uint8_t> encodeWav(const std::vector<short int>& samples, std::uint32_t sampleRate,
                                                 std::uint32_t numberOfChannels);

TESSARON_API std::vector<std::uint8_t> encodeWav(const float* samples, std::uint32_t numberOfFrames,
                                                 std::uint32_t sampleRate, std::uint32_t numberOfChannels);
TESSARON_API std::vector<std::uint8_t> encodeWav(const AudioBuffer<float>& buffer, std::uint32_t sampleRate);
TESSARON_API std::vector<std::uint8_t> encodeWav(const std::vector<float>& samples, std::uint32_t sampleRate,
                                                 std::uint32_t numberOfChannels);

} // namespace tessaron
