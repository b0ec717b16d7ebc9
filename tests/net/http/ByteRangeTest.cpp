/*
 * Checks parseRangeHeader, which turns one Range header value and a file size into a ByteRange.
 * The outcome says whether to send a part, answer that nothing of the file can be sent, or send
 * the whole file. Each row of a table is run through it, and its outcome, start and end are
 * compared. Start and end are inclusive, and both stay zero unless the outcome is Part.
 */
#include "tessaron/net/http/ByteRange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::http {
namespace {

using RangeOutcome = ByteRange::Outcome;

// One row: the header value, the file size, and the expected outcome with its inclusive first and
// last byte.
struct RangeCase {
    std::string value;
    std::uint64_t size;
    RangeOutcome outcome;
    std::uint64_t start;
    std::uint64_t end;
};

TEST(ByteRange, ReadsOneRangeAgainstTheFileSizeAndIgnoresWhatCannotBeRead) {
    // As the rows show, an end past the file or a suffix longer than it is cut to the last byte,
    // and only the first range of a list that fits is kept, so "50-60,2-3" of 10 bytes gives 2 to
    // 3. A number above 64 bits is cut when it is an end but leaves nothing when it is a start,
    // and a suffix of an empty file falls back to the whole file.
    const std::vector<RangeCase> cases = {
        {"bytes=0-3", 10, RangeOutcome::Part, 0, 3},
        {"bytes=5-", 10, RangeOutcome::Part, 5, 9},
        {"bytes=-3", 10, RangeOutcome::Part, 7, 9},
        {"bytes=-50", 10, RangeOutcome::Part, 0, 9},
        {"bytes=8-50", 10, RangeOutcome::Part, 8, 9},
        {"bytes=9-9", 10, RangeOutcome::Part, 9, 9},
        {"BYTES=2-4", 10, RangeOutcome::Part, 2, 4},
        {"bytes=0-5, 10-20", 100, RangeOutcome::Part, 0, 5},
        {"bytes=50-60,2-3", 10, RangeOutcome::Part, 2, 3},
        {"bytes=4294967296-4294967297", 5368709120, RangeOutcome::Part, 4294967296, 4294967297},
        {"bytes=0-18446744073709551616", 10, RangeOutcome::Part, 0, 9},
        // Readable, but nothing of the file.
        {"bytes=-0", 10, RangeOutcome::Unsatisfiable, 0, 0},
        {"bytes=10-12", 10, RangeOutcome::Unsatisfiable, 0, 0},
        {"bytes=18446744073709551616-", 10, RangeOutcome::Unsatisfiable, 0, 0},
        {"bytes=0-0", 0, RangeOutcome::Unsatisfiable, 0, 0},
        {"bytes=-5", 0, RangeOutcome::Whole, 0, 0},
        // Unreadable: ignored.
        {"bytes=5-3", 10, RangeOutcome::Whole, 0, 0},
        {"abc", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=0-9x", 10, RangeOutcome::Whole, 0, 0},
        {"bytes= 2- 4", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=0-5,x", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=-", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=5", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=+1-3", 10, RangeOutcome::Whole, 0, 0},
        {"bytes=1--3", 10, RangeOutcome::Whole, 0, 0},
        {"items=0-3", 10, RangeOutcome::Whole, 0, 0},
        {"", 10, RangeOutcome::Whole, 0, 0},
    };
    // Each message names the value and the size, so a failing row can be found in the table.
    for (const RangeCase& c : cases) {
        const ByteRange range = parseRangeHeader(c.value, c.size);
        EXPECT_EQ(range.outcome, c.outcome) << c.value << " of " << c.size;
        EXPECT_EQ(range.start, c.start) << c.value << " of " << c.size;
        EXPECT_EQ(range.end, c.end) << c.value << " of " << c.size;
    }
}

} // namespace
} // namespace tessaron::http
