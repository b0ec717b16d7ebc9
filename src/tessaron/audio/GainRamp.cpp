#include "tessaron/audio/GainRamp.h"

#include <cstddef>

namespace tessaron {

void applyGainRamp(const float* in, float* out, float startGain, float endGain, unsigned int numberOfFrames,
                   unsigned int numberOfChannels) {
    if (numberOfFrames == 0) {
        return;
    }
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

} // namespace tessaron
