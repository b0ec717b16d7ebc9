/*
 * Produces blocks of a periodic signal. Each call first points the amplitude ramp at the current
 * atomic amplitude. It then asks the kind for raw samples, whose phase comes from advancePhase,
 * and scales them with the ramp. 16-bit output and interleaved buffers go through 256-frame stack
 * chunks. Planar float buffers are generated once and copied to the other channels. The phase step
 * is cached per frequency and rate.
 */
#include "tessaron/dsp/Generator.h"

#include "tessaron/audio/GainRamp.h"
#include "tessaron/audio/SampleConversion.h"
#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tessaron {

namespace {

constexpr unsigned int amplitudeGlideMs = 100;
// Frames converted to 16 bits (or spread over interleaved channels) at a time, in stack memory.
constexpr unsigned int chunkFrames = 256;

// Equal current and target values mean the ramp holds that level with no glide.
void seedRamp(LinearRamp& ramp, float value) {
    ramp.setCurrentValue(value);
    ramp.setTargetValue(value);
}

} // namespace

Generator::Generator(float frequency) : Generator(frequency, GeneratorType::None) {}

Generator::Generator(float frequency, GeneratorType type) : type(type), frequency(frequency) {
    seedRamp(amplitudeRamp, amplitude.load());
    amplitudeRamp.setRampTimeMs(amplitudeGlideMs);
}

Generator::Generator(const Generator& other)
    : type(other.type), phase(other.phase), amplitude(other.amplitude.load()), frequency(other.frequency.load()) {}

Generator& Generator::operator=(const Generator& other) {
    if (this != &other) {
        type = other.type;
        phase = other.phase;
        // A default step has sample rate 0, so the next block recomputes the increment.
        step = PhaseStep();
        amplitude.store(other.amplitude.load());
        frequency.store(other.frequency.load());
        amplitudeRamp = LinearRamp();
    }
    return *this;
}

Generator::~Generator() = default;

void Generator::jumpToAmplitude(float value) {
    amplitude.store(value);
    seedRamp(amplitudeRamp, value);
}

double Generator::getPhase() const { return periodFraction(phase) * 6.283185307179586; }

std::uint64_t Generator::phaseIncrement(float frequency, unsigned int sampleRate) {
    // Periods per frame, reduced into [0, 1) (a frequency outside 0 .. sampleRate aliases to
    // the one inside), in steps of 2^-64 rounded up.
    long double periods = static_cast<long double>(frequency) / static_cast<long double>(sampleRate);
    // Example: -1000 Hz at 48000 Hz gives -0.0208, reduced to 0.979. 48000 Hz gives exactly 0, and
    // a step that rounds up to 2^64 also becomes 0: one whole period per frame.
    periods -= std::floor(periods);
    const long double steps = std::ceil(periods * 0x1p64L);
    return steps >= 0x1p64L ? 0 : static_cast<std::uint64_t>(steps);
}

Generator::PhaseRun Generator::advancePhase(unsigned int numberOfFrames, unsigned int sampleRate) {
    const float current = frequency.load();
    // Every frame of the run then sits at phase 0.
    if (!std::isfinite(current)) [[unlikely]] {
        phase = 0;
        return PhaseRun{0, 0};
    }
    if (current != step.frequency || sampleRate != step.sampleRate) {
        step = PhaseStep{current, sampleRate, phaseIncrement(current, sampleRate)};
    }
    const PhaseRun run{phase, step.increment};
    // Unsigned overflow wraps modulo 2^64, which drops whole periods.
    phase += step.increment * numberOfFrames;
    return run;
}

void Generator::generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        samples[i] = generateSample();
        // The default path advances one frame per virtual generateSample call.
        advancePhase(1, sampleRate);
    }
}

void Generator::applyAmplitude(float* samples, unsigned int numberOfFrames) {
    float* channels[] = {samples};
    applyLinearRamp(amplitudeRamp, channels, channels, 1, numberOfFrames);
}

template <typename T>
void Generator::generate(T* samples, unsigned int numberOfFrames, unsigned int sampleRate) {
    TESSARON_PRECONDITION(sampleRate > 0);
    amplitudeRamp.setSampleRate(sampleRate);
    // The target is read once per block, so a change made during the block applies from the next
    // one. The ramp glides toward it from wherever it stands.
    amplitudeRamp.setTargetValue(amplitude.load());
    if constexpr (std::is_same_v<T, float>) {
        generateRawSamples(samples, numberOfFrames, sampleRate);
        applyAmplitude(samples, numberOfFrames);
    } else {
        // generateRawSamples and the ramp work in float, so 16-bit output is made in chunks and
        // converted.
        float chunk[chunkFrames];
        for (unsigned int done = 0; done < numberOfFrames;) {
            const unsigned int count = std::min(chunkFrames, numberOfFrames - done);
            generateRawSamples(chunk, count, sampleRate);
            applyAmplitude(chunk, count);
            floatToShortSamples(chunk, samples + done, count);
            done += count;
        }
    }
}

template <typename T>
void Generator::generate(AudioBuffer<T>& buffer) {
    const unsigned int channels = buffer.getNumberOfChannels();
    const unsigned int frames = buffer.getNumberOfFrames();
    if (channels == 0 || frames == 0) {
        return;
    }
    if constexpr (std::is_same_v<T, float>) {
        // Generating once and copying keeps the phase advancing once per frame, not once per
        // channel.
        if (!buffer.getIsInterleaved()) {  // the first channel directly, then copies
            float* first = buffer.getWritePointer(0);
            generate(first, frames, buffer.getSampleRate());
            for (unsigned int c = 1; c < channels; ++c) {
                std::copy(first, first + frames, buffer.getWritePointer(c));
            }
            return;
        }
    }
    // For short, each chunk call converts through its own float chunk. Every channel gets the same
    // value for each frame.
    T chunk[chunkFrames];
    for (unsigned int done = 0; done < frames;) {
        const unsigned int count = std::min(chunkFrames, frames - done);
        generate(chunk, count, buffer.getSampleRate());
        for (unsigned int c = 0; c < channels; ++c) {
            for (unsigned int i = 0; i < count; ++i) {
                buffer.setSample(c, done + i, chunk[i]);
            }
        }
        done += count;
    }
}

// These match the extern declarations in the header.
template void Generator::generate<float>(float*, unsigned int, unsigned int);
template void Generator::generate<short int>(short int*, unsigned int, unsigned int);
template void Generator::generate<float>(AudioBuffer<float>&);
template void Generator::generate<short int>(AudioBuffer<short int>&);

} // namespace tessaron
