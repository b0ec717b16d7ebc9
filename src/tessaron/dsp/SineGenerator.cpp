#include "tessaron/dsp/SineGenerator.h"

#include "tessaron/audio/Multiversion.h"

#include <cmath>
#include <cstdint>

namespace tessaron {

namespace {

// sin(2 pi t) for phases given as fractions of a period (2^64 is one period). Written without
// branches so that the loop vectorises: the top 32 bits, read as a signed number, put t in
// [-1/2, 1/2) (rounded to single precision, finer near 0), which folds into [-1/4, 1/4] by
// symmetry; an odd polynomial (fitted on [0, pi / 2], error below 2e-11) is then evaluated in
// single precision. At most about 1.5e-7 from the true sine: the accuracy of a float phase.
TESSARON_MULTIVERSION void sinesOf(std::uint64_t phase, std::uint64_t increment, float* samples,
                                   unsigned int numberOfFrames) {
    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        const float t = static_cast<float>(static_cast<std::int32_t>(phase >> 32)) * 0x1p-32f;
        phase += increment;
        const float folded = 0.25f - std::fabs(std::fabs(t) - 0.25f);
        const float x = folded * 6.2831855f;
        const float x2 = x * x;
        float p = -2.3851770e-08f;
        p = p * x2 + 2.7522948e-06f;
        p = p * x2 - 1.9840812e-04f;
        p = p * x2 + 8.3333306e-03f;
        p = p * x2 - 1.6666667e-01f;
        samples[i] = std::copysign(x + x * (x2 * p), t);
    }
}

} // namespace

SineGenerator::SineGenerator(float frequency) : Generator(frequency, GeneratorType::Sine) {}

void SineGenerator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    const PhaseRun run = advancePhase(numberOfFrames, sampleRate);
    sinesOf(run.start, run.increment, samples, numberOfFrames);
}

float SineGenerator::generateSample() {
    float sample;
    sinesOf(static_cast<std::uint64_t>(getPeriodFraction() * 0x1p64), 0, &sample, 1);
    return sample;
}

} // namespace tessaron
