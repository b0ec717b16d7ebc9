/*
 * Maps the fraction of a period to a sawtooth sample, for whole blocks through forEachPhase and
 * for single samples through getPeriodFraction.
 */
#include "tessaron/dsp/SawtoothGenerator.h"

namespace tessaron {

namespace {

// Fraction 0.25 gives 0.5; 0.5 gives exactly 1; 0.75 gives 1.5, which wraps to -0.5.
float sawtoothAt(double fraction) {
    const auto x = static_cast<float>(2.0 * fraction);
    return x > 1.0f ? x - 2.0f : x;
}

} // namespace

SawtoothGenerator::SawtoothGenerator(float frequency) : Generator(frequency, GeneratorType::Sawtooth) {}

void SawtoothGenerator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    forEachPhase(samples, numberOfFrames, sampleRate, sawtoothAt);
}

float SawtoothGenerator::generateSample() { return sawtoothAt(getPeriodFraction()); }

} // namespace tessaron
