#pragma once

#include "tessaron/audio/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// The position signal of a transport: channel 0 of every frame carries that frame's play position
// in frames as a float (exact up to 2^24). The timeline writes it; the quantized trigger and the
// synchronized player read it.
namespace tessaron::nodes {

// Truncates toward zero into the 32-bit frame range. NaN gives 0 and values beyond the range take
// its ends, so a garbled signal or a huge time never becomes an undefined conversion.
inline std::int32_t truncateToFrame(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (value <= lowest) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= highest) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// Zeroes every channel but 0, which carries the position: pooled buffers hold other connections'
// old samples, which must not pass on as audio.
inline void clearAllButPositionChannel(AudioBuffer<float>& buffer) {
    for (unsigned int channel = 1; channel < buffer.getNumberOfChannels(); ++channel) {
        float* samples = buffer.getWritePointer(channel);
        std::fill(samples, samples + buffer.getNumberOfFrames(), 0.0f);
    }
}

} // namespace tessaron::nodes
