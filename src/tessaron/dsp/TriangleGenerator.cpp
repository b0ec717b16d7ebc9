/*
 * Maps the period fraction to a triangle wave in double precision, narrowing to float only at the
 * end, for both block and single-sample generation.
 */
#include "tessaron/dsp/TriangleGenerator.h"

namespace tessaron {

namespace {

float triangleAt(double fraction) {
    // Three line segments: fraction 0.25 gives 1, 0.5 gives 0 and 0.75 gives -1; each breakpoint
    // falls in the earlier segment, where both segments agree.
    if (fraction <= 0.25) {
        return static_cast<float>(4.0 * fraction);
    }
    if (fraction <= 0.75) {
        return static_cast<float>(2.0 - 4.0 * fraction);
    }
    return static_cast<float>(4.0 * fraction - 4.0);
}

} // namespace

TriangleGenerator::TriangleGenerator(float frequency) : Generator(frequency, GeneratorType::Triangle) {}

void TriangleGenerator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    forEachPhase(samples, numberOfFrames, sampleRate, triangleAt);
}

float TriangleGenerator::generateSample() { return triangleAt(getPeriodFraction()); }

} // namespace tessaron
