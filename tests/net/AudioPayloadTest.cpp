/*
 * Checks the conversion between float samples and network payload bytes. floatsToBytes writes each
 * float as four little-endian bytes, bytesToFloats reads them back, and bytesToFloats refuses any
 * byte count that is not divisible by four.
 */
#include "tessaron/net/AudioPayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

TEST(AudioPayload, CarriesSamplesAsLittleEndianFloats) {
    const std::vector<float> samples = {1.0f, -2.5f, 0.0f, INFINITY};
    const std::vector<std::uint8_t> bytes = floatsToBytes(samples);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7F}));
    // The round trip returns the same values, infinity included. Empty input maps to empty output
    // in both directions.
    EXPECT_EQ(bytesToFloats(bytes), samples);
    EXPECT_TRUE(bytesToFloats({}).empty());
    EXPECT_TRUE(floatsToBytes({}).empty());
}

TEST(AudioPayload, RefusesPayloadsThatAreNotWholeFloats) {
    // Each size leaves a remainder of 1 to 3 when divided by 4. For example, 4099 is 1024 whole
    // floats plus three stray bytes.
    for (const std::size_t size : {1u, 2u, 3u, 5u, 4099u}) {
        try {
            bytesToFloats(std::vector<std::uint8_t>(size));
            ADD_FAILURE() << "accepted " << size << " bytes";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Payload size is not a multiple of float size (4 bytes).");
        }
    }
}

} // namespace
} // namespace tessaron
