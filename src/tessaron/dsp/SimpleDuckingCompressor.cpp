/*
 * Applies a fixed linear gain, computed once whenever the threshold is set, to every sample of
 * interleaved stereo blocks; the sample rate plays no part.
 */
#include "tessaron/dsp/SimpleDuckingCompressor.h"

#include "tessaron/audio/Decibels.h"

#include <cstddef>

namespace tessaron {

SimpleDuckingCompressor::~SimpleDuckingCompressor() = default;

void SimpleDuckingCompressor::setSampleRate(unsigned int) {}

void SimpleDuckingCompressor::setThresholdDb(float dB) {
    thresholdDb = dB;
    gain = dBToLinear(dB);
}

void SimpleDuckingCompressor::process(float* interleavedStereo, unsigned int numberOfFrames) {
    // Two floats per frame; widening before doubling keeps a large frame count from overflowing
    // unsigned int.
    const std::size_t samples = 2 * static_cast<std::size_t>(numberOfFrames);
    for (std::size_t i = 0; i < samples; ++i) {
        interleavedStereo[i] *= gain;
    }
}

} // namespace tessaron
