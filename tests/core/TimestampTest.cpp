/*
 * Checks the ISO 8601 timestamp helpers: fixed millisecond inputs are formatted as UTC and cut to
 * whole seconds, the current time matches the pattern, and the buffer writer needs room for 20
 * characters plus a terminator, leaving the buffer untouched when the room is short.
 */
#include "tessaron/core/Timestamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace tessaron {
namespace {

const std::regex isoPattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

TEST(Timestamp, FormatsMillisecondsAsUtcWholeSeconds) {
    EXPECT_EQ(formatTimestampISO8601(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatTimestampISO8601(1000), "1970-01-01T00:00:01Z");
    // Milliseconds are dropped, not rounded: 1999 ms gives second 01, and the 123 ms in the last
    // case vanish.
    EXPECT_EQ(formatTimestampISO8601(1999), "1970-01-01T00:00:01Z");
    EXPECT_EQ(formatTimestampISO8601(951782400000), "2000-02-29T00:00:00Z");
    EXPECT_EQ(formatTimestampISO8601(1700000000123), "2023-11-14T22:13:20Z");
}

TEST(Timestamp, FormatsTheCurrentTime) {
    const std::string text = formatCurrentTimestampISO8601();
    EXPECT_TRUE(std::regex_match(text, isoPattern)) << text;
    EXPECT_GE(text, "2024-01-01T00:00:00Z");
}

TEST(Timestamp, WritesIntoABufferOnlyWhenTwentyOneCharactersFit) {
    char small[20];
    std::memset(small, 'x', sizeof(small));
    // A 20-byte buffer is one short of the 21 needed, so the function writes nothing and returns
    // 0.
    EXPECT_EQ(writeCurrentTimestampISO8601(small, sizeof(small)), 0u);
    EXPECT_EQ(std::string(small, sizeof(small)), std::string(20, 'x'));

    char exact[22];
    std::memset(exact, 'x', sizeof(exact));
    const std::string before = formatCurrentTimestampISO8601();
    // The call writes 20 characters and a terminator at index 20, and index 21 stays 'x'.
    ASSERT_EQ(writeCurrentTimestampISO8601(exact, 21), 20u);
    const std::string after = formatCurrentTimestampISO8601();
    EXPECT_EQ(exact[20], '\0');
    EXPECT_EQ(exact[21], 'x');
    const std::string written(exact);
    // The clock may tick between calls, so the written text only has to match the time taken just
    // before or just after.
    EXPECT_TRUE(written == before || written == after) << written;
}

} // namespace
} // namespace tessaron
