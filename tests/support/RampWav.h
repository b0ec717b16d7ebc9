#pragma once

#include <string>
#include <vector>

namespace tessaron::test {

// Interleaved ramp frames: channel 0 of frame f holds f and channel 1 (when there is one) -f,
// exact in float up to 2^24 frames, so order, gaps and channel swaps all show.
std::vector<float> rampSamples(unsigned int channels, unsigned int frames);

// Writes the ramp as a 32-bit float WAV file at path (through the library's encoder).
void writeRampWav(const std::string& path, unsigned int channels, unsigned int frames, unsigned int sampleRate);

// The frame numbers of interleaved ramp samples, one per frame (channel 0); a frame whose other
// channel is not -f, or that is no whole frame number, gives -1.
std::vector<long> rampFrames(const float* interleaved, unsigned int channels, unsigned int frames);

} // namespace tessaron::test
