#include "tessaron/net/http/ByteRange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::http {
namespace {

struct RangeCase {
    std::string value;
    std::uint64_t size;
    bool valid;
    std::uint64_t start;
    std::uint64_t end;
};

TEST(ByteRange, ReadsOneRangeAgainstTheFileSize) {
    const std::vector<RangeCase> cases = {
        {"bytes=0-3", 10, true, 0, 3},
        {"bytes=5-", 10, true, 5, 9},
        {"bytes=-3", 10, true, 7, 9},
        {"bytes=-0", 10, true, 0, 9},
        {"bytes=-50", 10, true, 0, 9},
        {"bytes=8-50", 10, true, 8, 9},
        {"bytes=9-9", 10, true, 9, 9},
        {"bytes= 2- 4", 10, true, 2, 4},
        {"bytes=0-5,10-20", 100, true, 0, 5},
        {"bytes=3-4x", 10, true, 3, 4},
        {"bytes=4294967296-4294967297", 5368709120, true, 4294967296, 4294967297},
        {"bytes=0-18446744073709551615", 10, true, 0, 9},
        {"bytes=10-12", 10, false, 0, 0},
        {"bytes=5-3", 10, false, 0, 0},
        {"bytes=-", 10, false, 0, 0},
        {"bytes=", 10, false, 0, 0},
        {"bytes=5", 10, false, 0, 0},
        {"bytes=x-3", 10, false, 0, 0},
        {"bytes=1-x", 10, false, 0, 0},
        {"bytes=+1-3", 10, false, 0, 0},
        {"bytes=1--3", 10, false, 0, 0},
        {"bytes=18446744073709551616-", 10, false, 0, 0},
        {"Bytes=0-3", 10, false, 0, 0},
        {"items=0-3", 10, false, 0, 0},
        {"", 10, false, 0, 0},
        {"bytes=0-0", 0, false, 0, 0},
        {"bytes=-5", 0, false, 0, 0},
    };
    for (const RangeCase& c : cases) {
        const ByteRange range = parseRangeHeader(c.value, c.size);
        EXPECT_EQ(range.valid, c.valid) << c.value << " of " << c.size;
        EXPECT_EQ(range.start, c.start) << c.value << " of " << c.size;
        EXPECT_EQ(range.end, c.end) << c.value << " of " << c.size;
    }
}

} // namespace
} // namespace tessaron::http
