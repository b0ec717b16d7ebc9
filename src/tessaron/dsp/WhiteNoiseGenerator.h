#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"

#include <random>

namespace tessaron {

// Uniform white noise in [-1, 1) from a Mersenne Twister seeded once from the system's random
// device, so every generator (and every run) differs. The phase and frequency (440 Hz) play no
// part.
class TESSARON_API WhiteNoiseGenerator : public Generator {
public:
    WhiteNoiseGenerator();

protected:
    void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) override;

private:
    float generateSample() override;

    std::mt19937 engine;
    std::uniform_real_distribution<float> distribution{-1.0f, 1.0f};
};

} // namespace tessaron
