#pragma once

#include "tessaron/audio/LinearRamp.h"
#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// A gated attack-decay-sustain-release envelope: with the gate on it rises linearly to the peak
// level (attack), falls to the sustain level (decay) and holds it; with the gate off it falls to
// 0 (release) and stays idle. A new envelope is idle with the gate off and writes zeros.
//
// Stage times are seconds, taken in whole milliseconds when a stage is entered; a negative or NaN
// time counts as 0 (the stage takes no frames), a huge one saturates. A stage is also passed
// over at once when neither its target nor its length differs from the previous stage's. New
// times and levels take effect the next time their stage is entered, except the sustain level,
// which the sustain stage reads every block. The gate is read at the start of each block and at
// each stage change within it. A gate-off releases from the level last written (also where the
// sustain or a stage that took no frames left the ramp elsewhere); a gate-on during the release
// restarts the attack from the current level, a gate-on while idle from 0.
//
// Threads: the five parameters and the gate are atomics that any thread may set; the stage, the
// ramp and the level belong to the thread that calls process.
class TESSARON_API ADSREnvelope {
public:
    ADSREnvelope(float attack, float decay, float release, float peakLevel, float sustain);

    ADSREnvelope(const ADSREnvelope&) = delete;
    ADSREnvelope& operator=(const ADSREnvelope&) = delete;

    void setAttack(float seconds) { attack.store(seconds); }
    float getAttack() const { return attack.load(); }
    void setDecay(float seconds) { decay.store(seconds); }
    float getDecay() const { return decay.load(); }
    void setRelease(float seconds) { release.store(seconds); }
    float getRelease() const { return release.load(); }
    void setPeakLevel(float level) { peakLevel.store(level); }
    float getPeakLevel() const { return peakLevel.load(); }
    void setSustain(float level) { sustain.store(level); }
    float getSustain() const { return sustain.load(); }

    void gateOn() { gate.store(true); }
    void gateOff() { gate.store(false); }

    // numberOfFrames envelope values (16-bit: limited to [-1, 1] and scaled by 32767).
    // Runs on the audio thread: no allocation, no lock.
    template <typename T>
    void process(T* values, unsigned int numberOfFrames, unsigned int sampleRate);

private:
    enum Stage : std::int32_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Idle = 4 };

    // Writes through the ramp until the stage's ramp runs out or the block ends; answers the
    // frames written.
    template <typename T>
    unsigned int writeRampStage(T* values, unsigned int count, bool entered);
    float stageTarget(Stage s) const;
    float stageSeconds(Stage s) const;

    // Written by any thread, read by the audio thread.
    std::atomic<float> attack;
    std::atomic<float> decay;
    std::atomic<float> release;
    std::atomic<float> peakLevel;
    std::atomic<float> sustain;
    std::atomic<bool> gate{false};
    // Audio thread only.
    LinearRamp ramp;
    Stage stage = Idle;
    // The level after the last value written: where the next value continues from.
    float level = 0.0f;
};

extern template void ADSREnvelope::process<float>(float*, unsigned int, unsigned int);
extern template void ADSREnvelope::process<short int>(short int*, unsigned int, unsigned int);

} // namespace tessaron
