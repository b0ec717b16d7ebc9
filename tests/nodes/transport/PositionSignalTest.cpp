#include "tessaron/nodes/transport/PositionSignal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>

namespace tessaron {
namespace {

// Channel 1 is the residual of channel 0 only as a whole number of at most half a float step;
// anything else leaves channel 0 alone to count.
TEST(PositionSignal, OnlyAWholeNumberWithinHalfAFloatStepIsAResidual) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    constexpr std::int64_t p24 = std::int64_t{1} << 24;
    constexpr std::int64_t p47 = std::int64_t{1} << 47;
    constexpr std::int64_t p48 = std::int64_t{1} << 48;
    struct Case {
        float channelZero;
        float channelOne;
        std::int64_t frame;
    };
    const Case cases[] = {
        // Residuals, below 2^24 (nothing left out) and past it, where a float step is 2 and more.
        {500.0f, 0.0f, 500},
        {-500.0f, 0.0f, -500},
        {16777216.0f, 1.0f, p24 + 1},
        {16777220.0f, -1.0f, p24 + 3},
        {-16777216.0f, -1.0f, -p24 - 1},
        {1099511627776.0f, 32767.0f, (std::int64_t{1} << 40) + 32767},  // a step of 2^17
        {140737488355328.0f, 5000000.0f, p47 + 5000000},                 // a step of 2^24
        // Half a step, both ways, near 2^48: the float rounded to even.
        {281474976710656.0f, -8388608.0f, p48 - 8388608},
        {281474943156224.0f, 8388608.0f, p48 - 25165824},
        {281474959933440.0f, 8388607.0f, p48 - 16777216 + 8388607},
        // Fractional noise, however small.
        {20000.0f, -1e-6f, 20000},
        {20000.0f, 1e-6f, 20000},
        {40000.0f, -1e-3f, 40000},
        {40000.0f, 1e-3f, 40000},
        {16777218.0f, -1e-6f, p24 + 2},
        {16777218.0f, 0.5f, p24 + 2},
        {16777218.0f, -0.25f, p24 + 2},
        {140737488355328.0f, -1e-3f, p47},
        // Audio.
        {33554440.0f, -0.73f, 33554440},
        {33554440.0f, 0.99f, 33554440},
        {500.0f, -0.5f, 500},
        // Neither a number nor finite.
        {500.0f, nan, 500},
        {1073741824.0f, nan, std::int64_t{1} << 30},
        {1073741824.0f, infinity, std::int64_t{1} << 30},
        {1073741824.0f, -infinity, std::int64_t{1} << 30},
        // Whole numbers beyond half a step: 1 below 2^24, a step past it, half a step that
        // rounds to the other float, a copy of channel 0, and numbers past every step of an exact
        // position.
        {500.0f, 1.0f, 500},
        {16777218.0f, 2.0f, p24 + 2},
        {281474959933440.0f, 8388608.0f, p48 - 16777216},
        {16777218.0f, 16777218.0f, p24 + 2},
        {281474976710656.0f, 33554432.0f, p48},
        {500.0f, 1e30f, 500},
        {500.0f, -4503599627370496.0f, 500},  // 2^52
    };
    for (const Case& c : cases) {
        const double read = nodes::readPosition(c.channelZero, c.channelOne);
        EXPECT_EQ(read, static_cast<double>(c.frame)) << std::setprecision(17) << "channel 0 " << c.channelZero
                                                       << ", channel 1 " << c.channelOne << " read as " << read;
    }
}

} // namespace
} // namespace tessaron
