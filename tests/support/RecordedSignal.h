#pragma once

#include "support/PlanarBlock.h"

#include <cstdint>
#include <string>
#include <vector>

// A test signal that survives 16-bit recording frame by frame: channel 0 of frame f holds a
// sawtooth of period recordedSignalPeriod whose every step is a distinct 16-bit value, channel c
// the same times (-1)^c. Decoded recordings map back to the frame numbers (modulo the period), so
// lost, repeated or foreign frames show.
namespace tessaron::test {

inline constexpr std::uint32_t recordedSignalPeriod = 16000;

float recordedSignal(unsigned int channel, std::uint64_t frame);
// The sample a 16-bit WAV file holds for it, as our decoder reads it back.
float recordedSignalAfter16Bits(unsigned int channel, std::uint64_t frame);
// Writes frames firstFrame, firstFrame + 1, ... into every channel of the block.
void fillRecordedSignal(PlanarBlock& block, std::uint64_t firstFrame);
// The frame number modulo the period of each decoded frame (channel 0); -1 for a frame that is no
// frame of the signal (or whose other channels disagree).
std::vector<long> recordedSignalFrames(const std::vector<float>& interleaved, unsigned int channels);

// Writes frames 0 .. frames - 1 of the signal as a 32-bit float WAV file.
void writeRecordedSignalWav(const std::string& path, unsigned int channels, unsigned int frames,
                            unsigned int sampleRate);

// Our decoder's reading of a WAV file; fails the test when it does not decode.
std::vector<float> decodeWavFile(const std::string& path, std::uint32_t& sampleRate, std::uint32_t& channels);

} // namespace tessaron::test
