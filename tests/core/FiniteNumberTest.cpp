/*
 * Tests the finiteNumber reads, which turn a TSAny into a float, double, int or unsigned only when
 * it holds a finite number or text spelling one. A table of rows gives, for each value, what the
 * four reads should return, with std::nullopt standing for a refusal. NaN, infinities and their
 * text spellings are refused by every read, and so are non-numeric text, bools, empty values and
 * containers. The second test covers the keyed forms, which name the key when they refuse.
 * finiteNumberFor refuses with an error Result, requireFiniteNumber and readFiniteNumber refuse by
 * throwing std::invalid_argument, and readFiniteNumber falls back to its default only when the key
 * is absent.
 */
#include "tessaron/core/FiniteNumber.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// These hold the float NaN and infinity; the double NaN row builds its own NaN so that both widths
// are covered.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// What each read answers for one value: the number, or nothing (written "-").
struct Row {
    const char* name;
    // The value to be read, covering numeric types, text, bool, empty and container kinds.
    TSAny value;
    // std::nullopt means the read refuses; EXPECT_EQ compares the optionals, so a refusal and a
    // value never match.
    std::optional<float> asFloat;
    std::optional<double> asDouble;
    std::optional<int> asInt;
    std::optional<unsigned int> asUnsigned;
};

TEST(FiniteNumberTest, EveryReadRefusesNonFiniteNumbersTheirSpellingsAndValuesThatAreNoNumber) {
    // Integer reads truncate toward zero, so -2.5 gives -2. For the unsigned read, -3 wraps to
    // 2^32 - 3 = 4294967293 while -2.5 gives 0. Finite values beyond the integer range clamp to
    // that type's maximum.
    const std::vector<Row> rows = {
        {"float", TSAny(0.25f), 0.25f, 0.25, 0, 0u},
        {"negative double", TSAny(-2.5), -2.5f, -2.5, -2, 0u},
        {"int", TSAny(-3), -3.0f, -3.0, -3, 4294967293u},
        {"unsigned", TSAny(7u), 7.0f, 7.0, 7, 7u},
        {"numeric text", TSAny("1.5"), 1.5f, 1.5, 1, 1u},
        {"largest float", TSAny(std::numeric_limits<float>::max()), std::numeric_limits<float>::max(),
         std::numeric_limits<float>::max(), std::numeric_limits<int>::max(), std::numeric_limits<unsigned int>::max()},
        // finite as a double, an infinity as a float
        {"double beyond float", TSAny(1e39), std::nullopt, 1e39, std::numeric_limits<int>::max(),
         std::numeric_limits<unsigned int>::max()},
        {"float NaN", TSAny(nan), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"double NaN", TSAny(std::numeric_limits<double>::quiet_NaN()), std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"+inf", TSAny(inf), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"-inf", TSAny(-inf), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"text nan", TSAny("nan"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"text -inf", TSAny(" -inf"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"text infinity", TSAny("INFINITY"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"text x", TSAny("x"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty text", TSAny(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"bool", TSAny(true), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"nothing", TSAny(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"map", TSAny(TSAnyMap{{"value", TSAny(nan)}}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"vector", TSAny{TSAny(1.0f)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        // Names the row in any failure, since every row shares the four expectations below.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(finiteNumber<float>(row.value), row.asFloat);
        EXPECT_EQ(finiteNumber<double>(row.value), row.asDouble);
        EXPECT_EQ(finiteNumber<int>(row.value), row.asInt);
        EXPECT_EQ(finiteNumber<unsigned int>(row.value), row.asUnsigned);
    }
}

TEST(FiniteNumberTest, RefusalsNameTheKeyAsAResultForSetValueAndAsAnExceptionForConfiguration) {
    // A refusal comes back as an error Result carrying the message rather than as a throw.
    const Result<float> refused = finiteNumberFor<float>("gain", TSAny(nan));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message, "Value for key 'gain' must be a finite number.");
    EXPECT_EQ(finiteNumberFor<float>("gain", TSAny(2.0f)).value(), 2.0f);

    try {
        // The return value is discarded so that only the throw is under test.
        static_cast<void>(requireFiniteNumber<unsigned int>("interval", TSAny("x")));
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Value for key 'interval' must be a finite number.");
    }

    // frequency is stored as the int 880 but read as float; amplitude is -inf.
    const TSAnyMap configuration{{"amplitude", TSAny(-inf)}, {"frequency", TSAny(880)}};
    EXPECT_EQ(readFiniteNumber<float>(configuration, "frequency", 440.0f), 880.0f);
    // A missing key yields the given default, 440.
    EXPECT_EQ(readFiniteNumber<float>(configuration, "absent", 440.0f), 440.0f);
    // A present but non-finite value throws even though a default is supplied.
    EXPECT_THROW(static_cast<void>(readFiniteNumber<float>(configuration, "amplitude", 1.0f)), std::invalid_argument);
}

} // namespace
} // namespace tessaron
