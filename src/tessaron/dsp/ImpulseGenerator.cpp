/*
 * Emits an impulse wherever the phase wrapped between consecutive samples.
 */
#include "tessaron/dsp/ImpulseGenerator.h"

namespace tessaron {

ImpulseGenerator::ImpulseGenerator(float frequency) : Generator(frequency, GeneratorType::Impulse) {}

float ImpulseGenerator::sampleAt(double fraction) {
    const double previous = lastFraction;
    lastFraction = fraction;
    // A fraction below the previous one means a wrap. The initial 1.0 exceeds every fraction, so
    // the first sample is 1.
    return previous > fraction ? 1.0f : 0.0f;
}

void ImpulseGenerator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    forEachPhase(samples, numberOfFrames, sampleRate, [this](double fraction) { return sampleAt(fraction); });
}

float ImpulseGenerator::generateSample() { return sampleAt(getPeriodFraction()); }

} // namespace tessaron
