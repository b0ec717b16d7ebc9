#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/LinearRamp.h"
#include "tessaron/core/Export.h"
#include "tessaron/dsp/GeneratorType.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// A periodic test or synthesis signal: owns the phase, the frequency and the amplitude, and asks
// its kind for the raw sample (in [-1, 1]) at the current phase. The first sample is taken at the
// current phase, which then advances by frequency / sampleRate of a period per frame, so
// consecutive calls join without a seam and a new frequency takes effect without a phase jump.
// Amplitude changes glide linearly over 100 ms at the rate of the calls; a new generator starts
// at full amplitude.
//
// The phase is a 64-bit fraction of a period (2^64 is one period): it wraps by itself for any
// frequency, including negative ones and those at or above the sample rate (which alias), and it
// neither drifts nor rounds like a phase in radians would. A non-finite frequency holds the phase
// at 0. A frequency with a whole number of frames per period starts every period exactly on its
// frame (the step is rounded up).
//
// Threads: frequency and amplitude are atomics that a control thread may set at any time. The
// phase, the amplitude ramp and the kind's own state belong to the one thread that generates.
class TESSARON_API Generator {
public:
    explicit Generator(float frequency);
    // The source's phase, frequency, amplitude and kind with a ramp of its own at rest at 0, so
    // the copy fades in over its first 100 ms.
    Generator(const Generator& other);
    // Takes the same from the source as the copy constructor.
    Generator& operator=(const Generator& other);
    virtual ~Generator();

    float getFrequency() const { return frequency.load(); }
    void setFrequency(float value) { frequency.store(value); }
    float getAmplitude() const { return amplitude.load(); }
    // Unchecked; the output glides to it.
    void setAmplitude(float value) { amplitude.store(value); }
    // Sets the amplitude and puts the output level there at once, without a glide. Not while
    // another thread generates.
    void jumpToAmplitude(float value);
    GeneratorType getType() const { return type; }

    // numberOfFrames mono samples; 16-bit samples are limited to [-1, 1] and scaled by 32767.
    // A sample rate of 0 is refused (logged, nothing written).
    // Runs on the audio thread: no allocation, no lock.
    template <typename T>
    void generate(T* samples, unsigned int numberOfFrames, unsigned int sampleRate);
    // One sample per frame at the buffer's sample rate, the same in every channel.
    template <typename T>
    void generate(AudioBuffer<T>& buffer);

protected:
    Generator(float frequency, GeneratorType type);

    // Where in its period the phase value lies, in [0, 1) (exact to 2^-53).
    static double periodFraction(std::uint64_t phase) {
        return static_cast<double>(static_cast<std::int64_t>(phase >> 11)) * 0x1p-53;
    }
    // The current phase in radians, in [0, 2 pi), and as a fraction of the period, in [0, 1).
    double getPhase() const;
    double getPeriodFraction() const { return periodFraction(phase); }

    // The phases of numberOfFrames frames from the current one on: frame i at start + i x
    // increment (modulo 2^64); the phase then stands after the last. The frequency is read once
    // per call; a non-finite one puts the phase at 0 and holds it there.
    struct PhaseRun {
        std::uint64_t start;
        std::uint64_t increment;
    };
    PhaseRun advancePhase(unsigned int numberOfFrames, unsigned int sampleRate);

    // numberOfFrames raw samples from the current phase on, advancing the phase after each. The
    // default asks generateSample for each; the kinds override it with a loop over their own
    // sample function (forEachPhase), so a block runs without a virtual call per sample.
    virtual void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate);

    // samples[i] := sampleAt(period fraction of frame i's phase).
    template <typename SampleAt>
    void forEachPhase(float* samples, unsigned int numberOfFrames, unsigned int sampleRate, SampleAt&& sampleAt) {
        const PhaseRun run = advancePhase(numberOfFrames, sampleRate);
        std::uint64_t current = run.start;
        for (unsigned int i = 0; i < numberOfFrames; ++i) {
            samples[i] = sampleAt(periodFraction(current));
            current += run.increment;
        }
    }

private:
    // The raw sample at the current phase, before the amplitude.
    virtual float generateSample() = 0;

    // The phase step of one frequency at one rate, recomputed only when either changes.
    struct PhaseStep {
        float frequency = 0.0f;
        unsigned int sampleRate = 0;  // 0: not computed yet
        std::uint64_t increment = 0;
    };
    static std::uint64_t phaseIncrement(float frequency, unsigned int sampleRate);
    void applyAmplitude(float* samples, unsigned int numberOfFrames);

    GeneratorType type = GeneratorType::None;
    // Audio thread only.
    std::uint64_t phase = 0;
    PhaseStep step;
    // Written by the control thread, read by the audio thread.
    std::atomic<float> amplitude{1.0f};
    std::atomic<float> frequency;
    // Audio thread only.
    LinearRamp amplitudeRamp;
};

extern template void Generator::generate<float>(float*, unsigned int, unsigned int);
extern template void Generator::generate<short int>(short int*, unsigned int, unsigned int);
extern template void Generator::generate<float>(AudioBuffer<float>&);
extern template void Generator::generate<short int>(AudioBuffer<short int>&);

} // namespace tessaron
