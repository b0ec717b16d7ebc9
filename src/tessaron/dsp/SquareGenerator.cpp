/*
 * Produces a two-level wave by comparing the period fraction with an atomic duty cycle; because
 * std::atomic cannot be copied, copying and assignment copy the Generator base and then load and
 * store the duty cycle by hand.
 */
#include "tessaron/dsp/SquareGenerator.h"

#include "tessaron/audio/Limit.h"

namespace tessaron {

SquareGenerator::SquareGenerator(float frequency) : Generator(frequency, GeneratorType::Square) {}

SquareGenerator::SquareGenerator(const SquareGenerator& other) : Generator(other), dutyCycle(other.dutyCycle.load()) {}

SquareGenerator& SquareGenerator::operator=(const SquareGenerator& other) {
    Generator::operator=(other);
    dutyCycle.store(other.dutyCycle.load());
    return *this;
}

void SquareGenerator::setDutyCycle(float value) { dutyCycle.store(limit(0.0f, 1.0f, value)); }

float SquareGenerator::sampleAt(double fraction) const {
    // The strict comparison keeps a fraction equal to the duty cycle at +1: duty cycle 0 gives +1
    // only at fraction 0, and duty cycle 1 gives +1 over the whole period.
    return fraction > static_cast<double>(dutyCycle.load(std::memory_order_relaxed)) ? -1.0f : 1.0f;
}

void SquareGenerator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    forEachPhase(samples, numberOfFrames, sampleRate, [this](double fraction) { return sampleAt(fraction); });
}

float SquareGenerator::generateSample() { return sampleAt(getPeriodFraction()); }

} // namespace tessaron
