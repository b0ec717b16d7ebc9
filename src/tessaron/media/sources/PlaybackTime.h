#pragma once

#include <cstdint>

namespace tessaron {

// Seconds at the sources' interface to whole frames inside them and back.

// trunc(seconds x sampleRate); 0 for a negative time or NaN, and no more than 2^53 (a time too
// large to convert is past every end anyway).
inline std::uint64_t secondsToFrames(double seconds, std::uint32_t sampleRate) {
    const double frames = seconds * sampleRate;
    constexpr double largest = 9007199254740992.0;
    if (!(frames > 0.0)) {
        return 0;
    }
    return frames >= largest ? static_cast<std::uint64_t>(largest) : static_cast<std::uint64_t>(frames);
}

// 0 when the rate is 0.
inline double framesToSeconds(std::uint64_t frames, std::uint32_t sampleRate) {
    return sampleRate == 0 ? 0.0 : static_cast<double>(frames) / sampleRate;
}

} // namespace tessaron
