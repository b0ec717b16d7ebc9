/*
 * Scales sample arrays by gains that are constant, given per sample, ramped linearly over
 * interleaved frames, or taken from a LinearRamp. applyLinearRamp fills a stack chunk with one
 * gain per frame by stepping the ramp. It runs that gain curve over every channel, and once the
 * ramp is at rest it finishes the block with a single constant multiply. The output therefore
 * matches stepping the ramp once per frame.
 */
#include "tessaron/audio/GainRamp.h"

#include "tessaron/audio/Multiversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tessaron {

namespace {

// Frames whose ramp values are computed at a time: the values sit on the stack.
constexpr unsigned int rampChunkFrames = 256;

TESSARON_MULTIVERSION void applyGain(const float* in, float* out, float gain, unsigned int numberOfSamples) {
    for (unsigned int i = 0; i < numberOfSamples; ++i) {
        out[i] = in[i] * gain;
    }
}

// Whether every frame of the next block gets the same getNextValue(1): with no frames left the
// ramp answers its target; at a finite target it adds (target - current) / n = 0 each frame.
bool isAtRest(const LinearRamp& ramp) {
    return ramp.getRemainingFrames() == 0 ||
           (ramp.getCurrentValue() == ramp.getTargetValue() && std::isfinite(ramp.getCurrentValue()));
}

} // namespace

void applyGainRamp(const float* in, float* out, float startGain, float endGain, unsigned int numberOfFrames,
                   unsigned int numberOfChannels) {
    if (numberOfFrames == 0) {
        return;
    }
    if (startGain == endGain && std::isfinite(startGain)) {  // the step is 0: same values, vectorised
        applyGain(in, out, startGain, numberOfFrames * numberOfChannels);
        return;
    }
    // Example: 0 to 1 over 4 frames gives step 0.25 and frame gains 0, 0.25, 0.5, 0.75; the gain 1
    // would belong to the next frame.
    const float step = (endGain - startGain) / static_cast<float>(numberOfFrames);
    float gain = startGain;
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        const std::size_t frameStart = std::size_t{f} * numberOfChannels;
        for (unsigned int c = 0; c < numberOfChannels; ++c) {
            out[frameStart + c] = in[frameStart + c] * gain;
        }
        gain += step;
    }
}

void applyGainRamp(const float* in, float* out, float startGain, float endGain, unsigned int numberOfFrames) {
    applyGainRamp(in, out, startGain, endGain, numberOfFrames, 1);
}

TESSARON_MULTIVERSION void applyGainCurve(const float* in, const float* gains, float* out,
                                          unsigned int numberOfSamples) {
    for (unsigned int i = 0; i < numberOfSamples; ++i) {
        out[i] = in[i] * gains[i];
    }
}

void applyLinearRamp(LinearRamp& ramp, const float* const* in, float* const* out, unsigned int numberOfChannels,
                     unsigned int numberOfFrames) {
    float gains[rampChunkFrames];
    unsigned int done = 0;
    while (done < numberOfFrames) {
        // This is checked once per chunk because the ramp may reach its target partway through a
        // block. From then on, one getNextValue(rest) call answers the same value that rest single
        // steps would.
        if (isAtRest(ramp)) {
            const unsigned int rest = numberOfFrames - done;
            const float gain = ramp.getNextValue(rest);
            for (unsigned int c = 0; c < numberOfChannels; ++c) {
                applyGain(in[c] + done, out[c] + done, gain, rest);
            }
            return;
        }
        const unsigned int count = std::min(rampChunkFrames, numberOfFrames - done);
        for (unsigned int f = 0; f < count; ++f) {
            // Every channel must get the same gain for frame f, so the chunk's gains are computed
            // once, before any channel is scaled.
            gains[f] = ramp.getNextValue(1);
        }
        for (unsigned int c = 0; c < numberOfChannels; ++c) {
            applyGainCurve(in[c] + done, gains, out[c] + done, count);
        }
        done += count;
    }
}

} // namespace tessaron
