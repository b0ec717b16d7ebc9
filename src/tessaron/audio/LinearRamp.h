#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>

namespace tessaron {

// Moves a value linearly towards a target over rampLengthFrames frames (default 4410 frames
// at 44100 Hz: 100 ms). getNextValue answers the value before each step, so a caller asking once
// per frame gets the start value first and the target from the call after the countdown ends.
// Runs on the audio thread: nothing allocates.
class TESSARON_API LinearRamp {
public:
    LinearRamp() = default;

    float getCurrentValue() const { return currentValue; }
    float getTargetValue() const { return targetValue; }
    unsigned int getRampLengthFrames() const { return rampLengthFrames; }
    unsigned int getSampleRate() const { return sampleRate; }
    unsigned int getRemainingFrames() const { return remainingFrames; }

    // Restarts the countdown even though the target is unchanged.
    void setCurrentValue(float value);
    // A different value (NaN counts as different) restarts the countdown; an equal one changes
    // nothing, so a ramp in progress goes on.
    void setTargetValue(float value);
    // A different length restarts the countdown with it.
    void setRampLengthFrames(unsigned int frames);
    // rampLengthFrames / sampleRate * 1000 in single precision, truncated; 0 without a rate.
    unsigned int getRampTimeMs() const;
    // sampleRate * (ms / 1000) in double precision, truncated (at most 2^32 - 1 frames).
    void setRampTimeMs(unsigned int ms);
    // Scales the ramp length to keep its duration in time (from a stored rate of 0 the length
    // is kept as it is; at most 2^32 - 1 frames).
    void setSampleRate(unsigned int rate);

    // Advances by numberOfFrames and answers the value before the step. A step beyond the
    // remaining frames overshoots for one call; the next call snaps to the target.
    float getNextValue(unsigned int numberOfFrames);

private:
    float currentValue = 0.0f;
    float targetValue = 0.0f;
    std::uint32_t remainingFrames = 0;
    std::uint32_t rampLengthFrames = 4410;
    std::uint32_t sampleRate = 44100;
};

} // namespace tessaron
