#pragma once

#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

enum class NoiseGateState : std::int32_t { Closed = 0, Opening = 1, Open = 2, Closing = 3 };

// A block-based gate for interleaved stereo. Each block's peak is compared with the opening
// threshold while the gate is closed or closing and with the lower closing threshold while it is
// opening or open (hysteresis); the state moves at most one step per block and the gain moves
// linearly across the block. Opening and closing take whole blocks: roundf(time * rate / frames)
// of them (0 blocks: within one block), so their length in time depends on the block size. Below
// the closing threshold the gain holds for the hold time before it starts to fall.
//
// A new gate is closed at gain 0. Changing a setting keeps the state and the gain; disabling
// passes blocks through unchanged and freezes the state.
//
// Threads: the settings are atomics any thread may set; the state, gain and hold clock belong to
// the thread that calls process.
class TESSARON_API NoiseGate {
public:
    explicit NoiseGate(unsigned int sampleRate);

    NoiseGate(const NoiseGate&) = delete;
    NoiseGate& operator=(const NoiseGate&) = delete;

    // Thresholds in dB, unchecked and independent of each other.
    void setOpenThreshold(float dB);
    float getOpenThreshold() const { return openThresholdDB.load(std::memory_order_relaxed); }
    void setCloseThreshold(float dB);
    float getCloseThreshold() const { return closeThresholdDB.load(std::memory_order_relaxed); }
    // Seconds, unchecked.
    void setAttackTime(float seconds) { attackTime.store(seconds, std::memory_order_relaxed); }
    float getAttackTime() const { return attackTime.load(std::memory_order_relaxed); }
    void setHoldTime(float seconds) { holdTime.store(seconds, std::memory_order_relaxed); }
    float getHoldTime() const { return holdTime.load(std::memory_order_relaxed); }
    void setReleaseTime(float seconds) { releaseTime.store(seconds, std::memory_order_relaxed); }
    float getReleaseTime() const { return releaseTime.load(std::memory_order_relaxed); }
    void setEnabled(bool value) { enabled.store(value, std::memory_order_relaxed); }
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void setSampleRate(unsigned int rate) { sampleRate.store(rate, std::memory_order_relaxed); }
    unsigned int getSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }

    // The thread that calls process reads these.
    NoiseGateState getState() const { return state; }
    float getVolume() const { return volume; }

    // numberOfFrames interleaved stereo frames (2 * numberOfFrames floats); input and output
    // may be the same array. A block of 0 frames changes nothing. Audio thread: no allocation,
    // no lock.
    void process(const float* input, float* output, unsigned int numberOfFrames);

private:
    void updateState(bool isAboveThreshold);

    std::atomic<bool> enabled{true};
    std::atomic<float> openThresholdDB{-40.0f};
    std::atomic<float> openThreshold;
    std::atomic<float> closeThresholdDB{-49.0f};
    std::atomic<float> closeThreshold;
    std::atomic<float> attackTime{0.005f};
    std::atomic<float> holdTime{0.2f};
    std::atomic<float> releaseTime{0.15f};
    std::atomic<unsigned int> sampleRate;

    // Audio thread only.
    NoiseGateState state = NoiseGateState::Closed;
    float volume = 0.0f;
    float attackStep = 0.0f;
    float releaseStep = 0.0f;
    float holdElapsed = 0.0f;
};

} // namespace tessaron
