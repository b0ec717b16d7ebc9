#pragma once

#include "tessaron/audio/AudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::test {

// A signal that comes back exactly from a 16-bit PCM file: channel 0 of frame f is stored as
// 1 + f % 30000 and every other channel as its negative, so the frames a file holds (their
// numbers modulo 30000), gaps, and swapped or alternated channels all show after a round trip.
std::int16_t pcm16SignalValue(unsigned int channel, std::uint64_t frame);
// The float the 16-bit writer (x times 32767, truncated) stores as pcm16SignalValue: half a step
// beyond it, clear of float rounding.
float pcm16SignalSample(unsigned int channel, std::uint64_t frame);
// Writes frames firstFrame, firstFrame + 1, ... of the signal into a planar view.
void fillPcm16Signal(AudioBuffer<float>& block, std::uint64_t firstFrame);

// A 16-bit WAV file read through WavDecoder, its samples scaled back to the stored integers.
struct Pcm16File {
    std::vector<std::int16_t> samples;  // interleaved
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;

    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};
// Adds a test failure and answers an empty file when the path cannot be read or decoded.
Pcm16File readPcm16File(const std::string& path);

} // namespace tessaron::test
