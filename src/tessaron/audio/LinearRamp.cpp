/*
 * Keeps a value, a target and a countdown of frames. Each setter restarts the countdown when it
 * changes something. getNextValue moves the value by a proportional share of the remaining
 * distance, and snaps to the target once the countdown is zero.
 */
#include "tessaron/audio/LinearRamp.h"

#include "tessaron/core/SaturatingCast.h"

namespace tessaron {

void LinearRamp::setCurrentValue(float value) {
    currentValue = value;
    remainingFrames = rampLengthFrames;
}

void LinearRamp::setTargetValue(float value) {
    if (value == targetValue) {  // false for a NaN on either side
        return;
    }
    targetValue = value;
    remainingFrames = rampLengthFrames;
}

void LinearRamp::setRampLengthFrames(unsigned int frames) {
    if (frames == rampLengthFrames) {
        return;
    }
    rampLengthFrames = frames;
    remainingFrames = frames;
}

unsigned int LinearRamp::getRampTimeMs() const {
    if (sampleRate == 0) {
        return 0;
    }
    return static_cast<unsigned int>(static_cast<float>(rampLengthFrames) / static_cast<float>(sampleRate) * 1000.0f);
}

void LinearRamp::setRampTimeMs(unsigned int ms) {
    setRampLengthFrames(truncateSaturating<std::uint32_t>(sampleRate * (ms / 1000.0)));
}

void LinearRamp::setSampleRate(unsigned int rate) {
    if (rate == sampleRate) {
        return;
    }
    const std::uint32_t oldRate = sampleRate;
    sampleRate = rate;
    if (oldRate == 0) {
        return;
    }
    // The duration is kept: 4410 frames at 22050 Hz, moved to 44100 Hz, become 8820 frames, and
    // the countdown restarts.
    setRampLengthFrames(truncateSaturating<std::uint32_t>(static_cast<float>(rate) / static_cast<float>(oldRate) *
                                                          static_cast<float>(rampLengthFrames)));
}

float LinearRamp::getNextValue(unsigned int numberOfFrames) {
    if (remainingFrames == 0) {
        currentValue = targetValue;
        return currentValue;
    }
    const float previous = currentValue;
    // Each step covers numberOfFrames / remainingFrames of the distance left, so steps stay equal.
    // For 0 to 1 over 4 frames, the current value becomes 0.25, 0.5, 0.75, then 1 after each
    // single-frame call.
    currentValue = previous + (targetValue - previous) / static_cast<float>(remainingFrames) *
                                  static_cast<float>(numberOfFrames);
    remainingFrames = numberOfFrames > remainingFrames ? 0 : remainingFrames - numberOfFrames;
    return previous;
}

} // namespace tessaron
