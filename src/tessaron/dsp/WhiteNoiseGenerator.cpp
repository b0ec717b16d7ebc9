/*
 * Fills blocks and single samples with draws from one uniform distribution on the seeded engine;
 * forEachPhase still walks the phase, which the lambda ignores.
 */
#include "tessaron/dsp/WhiteNoiseGenerator.h"

namespace tessaron {

WhiteNoiseGenerator::WhiteNoiseGenerator()
    : Generator(440.0f, GeneratorType::WhiteNoise), engine(std::random_device()()) {}

void WhiteNoiseGenerator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    forEachPhase(samples, numberOfFrames, sampleRate, [this](double) { return distribution(engine); });
}

float WhiteNoiseGenerator::generateSample() { return distribution(engine); }

} // namespace tessaron
