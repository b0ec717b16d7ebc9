#include "tessaron/core/JsonDocumentCost.h"

#include "tessaron/core/TSAnyMap.h"

#include "support/ResidentMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// An object whose "pad" holds count repetitions of unit (a comma after each but the last).
std::string padded(const std::string& unit, std::size_t count) {
    std::string text = "{\"pad\":[";
    text.reserve(text.size() + count * (unit.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? unit : "," + unit;
    }
    return text + "]}";
}

// Distinct keys, so that every member stays in the map.
std::string members(std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    }
    return text + "}";
}

// The estimate is what keeps a document from costing more than the budget: for every shape of
// value it must cover the memory that reading takes, without refusing honest documents far
// sooner than they would cost it.
TEST(JsonDocumentCost, TheEstimateCoversTheMemoryReadingTakesForEveryShapeOfValue) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer adds to every allocation";
#endif
    constexpr std::size_t target = 16 << 20;
    struct Case {
        const char* name;
        std::string unit;
    };
    const std::vector<Case> cases{
        {"integers", "0"},
        {"floats", "0.123456789"},
        {"empty texts", "\"\""},
        {"long texts", "\"" + std::string(40, 'a') + "\""},
        {"escaped texts", R"("caf\u00e9\n")"},
        {"texts ending in an escape", "\"" + std::string(40, 'a') + "\\n\""},
        {"texts just past the inline length", "\"" + std::string(16, 'a') + "\""},
        {"empty objects", "{}"},
        {"empty arrays", "[]"},
        {"arrays of one number", "[0]"},
        {"graph nodes", R"({"type":"Tessaron.Gain","objectID":"gain","configuration":{"numberOfOutputs":2}})"},
        {"object members", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t perUnit = c.unit.empty() ? JsonDocumentCost::estimate(members(1000)) / 1000
                                                   : JsonDocumentCost::estimate(padded(c.unit, 1000)) / 1000;
        const std::string text = c.unit.empty() ? members(target / perUnit) : padded(c.unit, target / perUnit);
        const std::size_t estimate = JsonDocumentCost::estimate(text);
        ASSERT_LE(estimate, JsonDocumentCost::maximumBytes);
        test::resetPeakResident();
        const std::size_t before = test::residentBytes();
        {
            const TSAnyMap read = TSAnyMap::jsonToMap(text);
            ASSERT_EQ(read.size(), c.unit.empty() ? target / perUnit : 1u);
        }
        const std::size_t added = test::peakResidentBytes() - before;
        // The characters of long texts come on top of the estimate; they never outgrow the text.
        // An eighth of slack for the pages around what was measured.
        EXPECT_LE(added, estimate + estimate / 8 + (c.unit.size() > 16 ? text.size() : 0)) << estimate;
        EXPECT_LE(estimate, added * 2) << added;
    }
}

TEST(JsonDocumentCost, CountsOnlyWhatStandsOutsideStringsAndStopsPastItsLimit) {
    // Brackets, commas and colons inside strings, escaped quotes included, are text.
    EXPECT_EQ(JsonDocumentCost::estimate(R"({"a":"[{,:}]\"[{"})"),
              JsonDocumentCost::objectBytes + JsonDocumentCost::memberBytes + JsonDocumentCost::stringBytes);
    EXPECT_EQ(JsonDocumentCost::estimate(R"(["0123456789abcdef"])"),
              JsonDocumentCost::arrayBytes + JsonDocumentCost::firstStorageBytes + JsonDocumentCost::stringBytes +
                  JsonDocumentCost::longTextBytes);
    // An empty array has no storage for elements, blanks or not.
    EXPECT_EQ(JsonDocumentCost::estimate("[[], [ \n]]"),
              3 * JsonDocumentCost::arrayBytes + JsonDocumentCost::firstStorageBytes + JsonDocumentCost::elementBytes);
    const std::string zeros = padded("0", 1 << 20);
    EXPECT_LT(JsonDocumentCost::estimate(zeros, 1000),
              1000 + JsonDocumentCost::arrayBytes + JsonDocumentCost::firstStorageBytes);
    EXPECT_GT(JsonDocumentCost::estimate(zeros), JsonDocumentCost::maximumBytes);
}

} // namespace
} // namespace tessaron
