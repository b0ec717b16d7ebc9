#pragma once

#include "tessaron/audio/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// The position signal of a transport, two channels per frame:
// - channel 0: the frame's play position in frames as a float, the nearest one. A float holds every
//   whole number only up to 2^24 (349.5 s at 48 kHz); past that, neighbouring frames share a value.
// - channel 1: what that float leaves out, position - channel 0: 0 below 2^24 frames, otherwise a
//   whole number of at most half a float step, which a float holds exactly while the position lies
//   within 2^48 frames of 0 (about 185 years at 48 kHz, 46 at 192 kHz).
// A reader adds the two in double precision and has the exact frame. The timeline and the quantized
// trigger write it; the trigger and the synchronized player read it. A channel 1 that is not such a
// whole number (a host's stereo bus with noise on it, audio) is no residual and is ignored.
namespace tessaron::nodes {

// Positions within this many frames of 0 are carried exactly.
inline constexpr std::int64_t exactPositionLimit = std::int64_t{1} << 48;

// Truncates toward zero into the 64-bit frame range. NaN gives 0 and values beyond the range take
// its ends, so a garbled signal or a huge time never becomes an undefined conversion.
inline std::int64_t truncateToFrame(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63, exact as a double; the lowest value is -2^63, also exact.
    constexpr double beyond = 9223372036854775808.0;
    if (value <= -beyond) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (value >= beyond) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(value);
}

// Writes the positions first, first + step, ... for `frames` frames (fewer than 2^23). In single
// precision, so that it vectorizes: with B the float nearest `first` and d = first - B + f x step
// (a whole number below 2^24, exact as a float), B + d rounds the exact position to the nearest
// float, and d - ((B + d) - B) is the residual, each step exact (the operands lie within a factor
// of 2 of each other, or are whole numbers below 2^24).
inline void writePositions(float* coarse, float* residual, unsigned int frames, std::int64_t first, int step) {
    // Where a float holds every frame (the first 349.5 s at 48 kHz) there is nothing left out.
    constexpr std::int64_t everyFrame = std::int64_t{1} << 24;
    if (first > -everyFrame + frames && first < everyFrame - frames) {
        // Counted by addition: SSE2 has no vector multiply of 32-bit integers.
        auto position = static_cast<int>(first);
        for (unsigned int f = 0; f < frames; ++f) {
            coarse[f] = static_cast<float>(position);
            position += step;
        }
        std::fill(residual, residual + frames, 0.0f);
        return;
    }
    const auto base = static_cast<float>(first);
    auto fromBase = static_cast<int>(first - static_cast<std::int64_t>(base));
    for (unsigned int f = 0; f < frames; ++f) {
        const auto d = static_cast<float>(fromBase);
        const float rounded = base + d;
        coarse[f] = rounded;
        residual[f] = d - (rounded - base);
        fromBase += step;
    }
}

// The position of one frame. Channel 1 counts only when it could have come from rounding channel 0:
// a whole number that moves it by at most half a float step. Anything else (noise, audio, a copy of
// channel 0, NaN) leaves channel 0 alone to count, as it did before channel 1 carried anything: a
// fraction would move the frame a player truncates to, and noise of -1e-6 would play every frame
// one file frame early. Three additions and two comparisons, and no conversion to an integer, which
// a float of any value could make undefined.
inline double readPosition(float coarse, float residual) {
    const auto fine = static_cast<double>(residual);
    // Adding 1.5 x 2^52 rounds a value below 2^51 in size to a whole number, in any rounding mode:
    // only a whole one comes back unchanged, and NaN never does. Larger values (infinities too)
    // may pass or not; beside them only a channel 0 past 2^75 passes the half-step test.
    constexpr double wholeRounder = 6755399441055744.0;
    const double exact = static_cast<double>(coarse) + fine;
    // & rather than &&: g++ then lays the loops that read positions out straight, which costs
    // them about half as much.
    const bool counts = ((fine + wholeRounder) - wholeRounder == fine) & (static_cast<float>(exact) == coarse);
    return counts ? exact : static_cast<double>(coarse);
}

// Zeroes every channel past the position's two: pooled buffers hold other connections' old
// samples, which must not pass on as audio.
inline void clearPastPositionChannels(AudioBuffer<float>& buffer) {
    for (unsigned int channel = 2; channel < buffer.getNumberOfChannels(); ++channel) {
        float* samples = buffer.getWritePointer(channel);
        std::fill(samples, samples + buffer.getNumberOfFrames(), 0.0f);
    }
}

} // namespace tessaron::nodes
