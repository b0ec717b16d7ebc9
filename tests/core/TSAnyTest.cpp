/*
 * Tests TSAny, the tagged value. This covers how each constructor picks the stored kind and exact
 * type, the table of conversions from every held type to each target through convert and
 * tryConvert, the failure type and text, in-place scalar assignment without allocation, copy and
 * move behaviour, taking over temporaries, and how lambdas are sorted into the callable shapes.
 * The render overloads turn each converted value into text, so one table row can list all ten
 * targets, with "Bad any_cast" marking a refusal.
 */
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <any>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

// Both convert's exception and an empty tryConvert result render to this text, so one table serves
// both paths.
constexpr const char* refused = "Bad any_cast";

// Called without a precision, std::to_chars gives the shortest text that reads back to the same
// value. So 3.99f renders as "3.99", but the same value widened to a double renders as
// "3.990000009536743".
template <typename T>
std::string shortest(T value) {
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), written.ptr);
}

std::string render(bool value) { return value ? "true" : "false"; }
std::string render(int value) { return std::to_string(value); }
std::string render(unsigned int value) { return std::to_string(value); }
std::string render(long long value) { return std::to_string(value); }
std::string render(unsigned long long value) { return std::to_string(value); }
std::string render(float value) { return shortest(value); }
std::string render(double value) { return shortest(value); }
// The quotes set a string result apart from a bool or number with the same characters, as with
// "\"true\"" versus "true".
std::string render(const std::string& value) { return '"' + value + '"'; }
std::string render(const TSAnyMap& value) { return "map(" + std::to_string(value.size()) + ")"; }
std::string render(const TSAnyVector& value) { return "vector(" + std::to_string(value.size()) + ")"; }

// The converted value rendered as text, or the failure's description.
template <typename T>
std::string attempt(const TSAny& value) {
    try {
        return render(TSAny::convert<T>(value));
    } catch (const std::bad_any_cast& failure) {
        return failure.what();
    }
}

// The same through tryConvert, which answers nothing where convert throws.
template <typename T>
std::string tryAttempt(const TSAny& value) {
    // An empty optional maps to the same refusal text that attempt gets from the exception.
    const std::optional<T> converted = TSAny::tryConvert<T>(value);
    return converted ? render(*converted) : refused;
}

struct ConversionCase {
    const char* held;
    TSAny value;
    // bool, int, unsigned int, float, double, std::string, long long, unsigned long long,
    // TSAnyMap, TSAnyVector
    std::array<const char*, 10> expected;
};

// The array only supplies a float pointer value; its contents are never read.
float unusedSamples[4] = {};

TEST(TSAnyConversion, FollowsTheTableForEveryHeldTypeAndTarget) {
    const char* X = refused;
    // Integer to unsigned wraps (-1 becomes 4294967295), and unsigned maximum as int is -1. Floats
    // truncate toward zero (3.99 gives 3, -2.7 gives -2), but out-of-range doubles clamp: 1e10
    // gives 2147483647, a negative value as unsigned gives 0, and NaN gives 0 and false. String
    // forms of floats use six decimals. Text reads its leading number, so "12abc" gives 12. long
    // long and unsigned long long convert only to themselves.
    const std::vector<ConversionCase> cases = {
        {"nothing", TSAny(), {X, X, X, X, X, X, X, X, X, X}},
        {"empty marker", TSAny(std::monostate{}), {X, X, X, X, X, X, X, X, X, X}},
        {"bool true", TSAny(true), {"true", X, X, X, X, "\"true\"", X, X, X, X}},
        {"bool false", TSAny(false), {"false", X, X, X, X, "\"false\"", X, X, X, X}},
        {"int -1", TSAny(-1), {"true", "-1", "4294967295", "-1", "-1", "\"-1\"", X, X, X, X}},
        {"int 0", TSAny(0), {"false", "0", "0", "0", "0", "\"0\"", X, X, X, X}},
        {"unsigned int max", TSAny(4294967295u),
         {"true", "-1", "4294967295", "4294967296", "4294967295", "\"4294967295\"", X, X, X, X}},
        {"long long 5", TSAny(5LL), {X, X, X, X, X, X, "5", X, X, X}},
        {"unsigned long long 5", TSAny(5ULL), {X, X, X, X, X, X, X, "5", X, X}},
        {"long 7 (stored as long long)", TSAny(7L), {X, X, X, X, X, X, "7", X, X, X}},
        {"size_t 3 (stored as unsigned long long)", TSAny(std::size_t{3}), {X, X, X, X, X, X, X, "3", X, X}},
        {"float 3.99", TSAny(3.99f),
         {"true", "3", "3", "3.99", "3.990000009536743", "\"3.990000\"", X, X, X, X}},
        {"float 0.5", TSAny(0.5f), {"false", "0", "0", "0.5", "0.5", "\"0.500000\"", X, X, X, X}},
        {"double -2.7", TSAny(-2.7), {"true", "-2", "0", "-2.7", "-2.7", "\"-2.700000\"", X, X, X, X}},
        {"double 2", TSAny(2.0), {"true", "2", "2", "2", "2", "\"2.000000\"", X, X, X, X}},
        {"double 1e10", TSAny(1e10),
         {"true", "2147483647", "4294967295", "1e+10", "1e+10", "\"10000000000.000000\"", X, X, X, X}},
        {"double -1e10", TSAny(-1e10),
         {"true", "-2147483648", "0", "-1e+10", "-1e+10", "\"-10000000000.000000\"", X, X, X, X}},
        {"float NaN", TSAny(std::numeric_limits<float>::quiet_NaN()),
         {"false", "0", "0", "nan", "nan", "\"nan\"", X, X, X, X}},
        {"text 12abc", TSAny("12abc"), {"true", "12", "12", "12", "12", "\"12abc\"", X, X, X, X}},
        {"text abc", TSAny("abc"), {X, X, X, X, X, "\"abc\"", X, X, X, X}},
        {"text true", TSAny("true"), {"true", X, X, X, X, "\"true\"", X, X, X, X}},
        {"text false", TSAny("false"), {"false", X, X, X, X, "\"false\"", X, X, X, X}},
        {"text True", TSAny("True"), {X, X, X, X, X, "\"True\"", X, X, X, X}},
        {"text blank 1", TSAny(" 1"), {"true", "1", "1", "1", "1", "\" 1\"", X, X, X, X}},
        {"text +5", TSAny("+5"), {"true", "5", "5", "5", "5", "\"+5\"", X, X, X, X}},
        {"text 1.9", TSAny("1.9"), {"true", "1", "1", "1.9", "1.9", "\"1.9\"", X, X, X, X}},
        {"text -1", TSAny("-1"), {"true", "-1", "4294967295", "-1", "-1", "\"-1\"", X, X, X, X}},
        {"text 2147483648", TSAny("2147483648"),
         {X, X, "2147483648", "2147483648", "2147483648", "\"2147483648\"", X, X, X, X}},
        {"text -2147483648", TSAny("-2147483648"),
         {"true", "-2147483648", "2147483648", "-2147483648", "-2147483648", "\"-2147483648\"", X, X, X, X}},
        {"text 4294967296", TSAny("4294967296"),
         {X, X, X, "4294967296", "4294967296", "\"4294967296\"", X, X, X, X}},
        {"text -4294967296", TSAny("-4294967296"),
         {X, X, X, "-4294967296", "-4294967296", "\"-4294967296\"", X, X, X, X}},
        {"text 1e39", TSAny("1e39"), {"true", "1", "1", X, "1e+39", "\"1e39\"", X, X, X, X}},
        {"text 1e-50", TSAny("1e-50"), {"true", "1", "1", X, "1e-50", "\"1e-50\"", X, X, X, X}},
        {"text 0x1p3", TSAny("0x1p3"), {"false", "0", "0", "8", "8", "\"0x1p3\"", X, X, X, X}},
        {"text inf", TSAny("inf"), {X, X, X, "inf", "inf", "\"inf\"", X, X, X, X}},
        {"empty text", TSAny(""), {X, X, X, X, X, "\"\"", X, X, X, X}},
        {"null character pointer", TSAny(static_cast<const char*>(nullptr)),
         {X, X, X, X, X, "\"\"", X, X, X, X}},
        {"map", TSAny(TSAnyMap{{"a", 1}}), {X, X, X, X, X, X, X, X, "map(1)", X}},
        {"vector", TSAny{1, 2}, {X, X, X, X, X, X, X, X, X, "vector(2)"}},
        {"callable", TSAny([] { return TSAny(1); }), {X, X, X, X, X, X, X, X, X, X}},
        {"float pointer", TSAny(unusedSamples), {X, X, X, X, X, X, X, X, X, X}},
    };
    for (const ConversionCase& c : cases) {
        const std::array<std::string, 10> actual = {
            attempt<bool>(c.value),        attempt<int>(c.value),       attempt<unsigned int>(c.value),
            attempt<float>(c.value),       attempt<double>(c.value),    attempt<std::string>(c.value),
            attempt<long long>(c.value),   attempt<unsigned long long>(c.value),
            attempt<TSAnyMap>(c.value),    attempt<TSAnyVector>(c.value),
        };
        const std::array<const char*, 10> targets = {"bool", "int", "unsigned int", "float", "double",
                                                     "string", "long long", "unsigned long long",
                                                     "TSAnyMap", "TSAnyVector"};
        for (std::size_t t = 0; t < targets.size(); ++t) {
            EXPECT_EQ(actual[t], c.expected[t]) << c.held << " -> " << targets[t];
        }
        // tryConvert is checked only for the first six targets, which share their order with the
        // expected array.
        const std::array<std::string, 6> tried = {
            tryAttempt<bool>(c.value),  tryAttempt<int>(c.value),    tryAttempt<unsigned int>(c.value),
            tryAttempt<float>(c.value), tryAttempt<double>(c.value), tryAttempt<std::string>(c.value),
        };
        for (std::size_t t = 0; t < tried.size(); ++t) {
            EXPECT_EQ(tried[t], c.expected[t]) << c.held << " -> " << targets[t] << " (tryConvert)";
        }
        // No constructor stores these types, so they refuse every value.
        auto refuses = [&](auto read) {
            try {
                read();
                return false;
            } catch (const std::bad_any_cast&) {
                return true;
            }
        };
        // long and unsigned long are refused even for values built from a long or size_t, since
        // those are stored as long long and unsigned long long.
        EXPECT_TRUE(refuses([&] { TSAny::convert<long>(c.value); })) << c.held;
        EXPECT_TRUE(refuses([&] { TSAny::convert<unsigned long>(c.value); })) << c.held;
        EXPECT_TRUE(refuses([&] { TSAny::convert<char*>(c.value); })) << c.held;
        EXPECT_TRUE(refuses([&] { TSAny::convert<const char*>(c.value); })) << c.held;
        EXPECT_TRUE(refuses([&] { TSAny::convert<float*>(c.value); })) << c.held;
    }
}

TEST(TSAnyConversion, TextKeepsItsEmbeddedNulBytes) {
    // The 19 bytes include a NUL right after "versionName", and both read paths must keep all 19.
    const std::string key("versionName\0garbage", 19);
    EXPECT_EQ(TSAny::convert<std::string>(TSAny(key)), key);
    EXPECT_EQ(TSAny::anyToString(std::any(TSAny(key))), key);
    // With its NUL the text is five bytes, not exactly "true", so the bool conversion refuses it.
    EXPECT_THROW(TSAny::convert<bool>(TSAny(std::string("true\0", 5))), BadAnyCast);
    // A number ends at the first character that is not part of it, as in "12abc".
    EXPECT_EQ(TSAny::convert<int>(TSAny(std::string("12\0" "34", 5))), 12);
}

TEST(TSAnyConversion, FailureIsABadAnyCastSayingBadAnyCast) {
    try {
        TSAny::convert<int>(TSAny());
        FAIL() << "no failure";
    } catch (const std::bad_any_cast& failure) {
        EXPECT_STREQ(failure.what(), "Bad any_cast");
        // The exception must be the library's own BadAnyCast, derived from std::bad_any_cast.
        EXPECT_NE(dynamic_cast<const BadAnyCast*>(&failure), nullptr);
    }
}

TEST(TSAnyConversion, BareBoxesUnwrapAHeldTSAnyAndReadCharacterPointersAsText) {
    EXPECT_TRUE(TSAny::anyToBool(std::any(TSAny("true"))));
    // The anyTo helpers unwrap a TSAny held in a std::any, then convert as convert does: 3.5f
    // truncates to 3.
    EXPECT_EQ(TSAny::anyToInt(std::any(TSAny(3.5f))), 3);
    EXPECT_EQ(TSAny::anyToString(std::any(TSAny(7u))), "7");
    EXPECT_FLOAT_EQ(TSAny::anyToFloat(std::any(TSAny("2.5"))), 2.5f);
    EXPECT_EQ(TSAny::anyToInt(std::any(static_cast<const char*>("42abc"))), 42);
    // A bare character pointer is read as text, so "-1" wraps to 4294967295 as a held text would,
    // while a null pointer is refused.
    EXPECT_EQ(TSAny::anyToUInt(std::any(static_cast<const char*>("-1"))), 4294967295u);
    EXPECT_THROW(TSAny::anyToInt(std::any(static_cast<char*>(nullptr))), std::bad_any_cast);
    // A bare long in a std::any is refused, unlike TSAny(7L), which stores a long long.
    EXPECT_THROW(TSAny::anyToDouble(std::any(5L)), std::bad_any_cast);
}

TEST(TSAny, KindFollowsTheConstructor) {
    struct Case {
        TSAny value;
        TSAnyType kind;
    };
    // Every integer width shares the Int kind even though each keeps its exact type, and braces
    // around values build a Vector.
    const std::vector<Case> cases = {
        {TSAny(), TSAnyType::None},
        {TSAny(false), TSAnyType::Bool},
        {TSAny(1), TSAnyType::Int},
        {TSAny(1u), TSAnyType::Int},
        {TSAny(1LL), TSAnyType::Int},
        {TSAny(1ULL), TSAnyType::Int},
        {TSAny(std::int64_t{1}), TSAnyType::Int},
        {TSAny(std::size_t{1}), TSAnyType::Int},
        {TSAny(1.0f), TSAnyType::Float},
        {TSAny(1.0), TSAnyType::Double},
        {TSAny("x"), TSAnyType::String},
        {TSAny(std::string("x")), TSAnyType::String},
        {TSAny(TSAnyVector()), TSAnyType::Vector},
        {TSAny{1}, TSAnyType::Vector},  // braces make a vector
        {TSAny(TSAnyMap()), TSAnyType::Map},
        {TSAny({TSAny::MapEntry{"a", 1}}), TSAnyType::Map},
        {TSAny(unusedSamples), TSAnyType::Pointer},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].value.type(), cases[i].kind) << "case " << i;
    }
    // This pins Pointer's numeric value at 9, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(TSAnyType::Pointer), 9);
    EXPECT_FALSE(TSAny::int_is_distinct);
    EXPECT_FALSE(TSAny::uint_is_distinct);
}

TEST(TSAny, ScalarsReplaceAValueInPlaceWithoutAllocating) {
    // The slot starts out holding a map, so the first scalar assignment must replace an allocated
    // value.
    TSAny slot(TSAnyMap{{"a", TSAny(1)}});
    const TSAny scalars[] = {TSAny(), TSAny(true), TSAny(7u), TSAny(2.5f), TSAny(0.125)};
    // The counter starts after the slot and scalars are built, so their own allocations are not
    // counted.
    test::AllocationCounter allocations;
    for (const TSAny& scalar : scalars) {
        ASSERT_TRUE(slot.assignScalar(scalar));
        EXPECT_EQ(slot.type(), scalar.type());
        // The std::any view must follow the new kind too, not only the reported type.
        EXPECT_EQ(slot.box().type(), scalar.box().type());
    }
    slot.setScalar(true);
    EXPECT_EQ(slot.type(), TSAnyType::Bool);
    slot.setScalar(-3);
    EXPECT_EQ(TSAny::convert<int>(slot), -3);
    slot.setScalar(4000000000u);
    ASSERT_NE(slot.peek<unsigned int>(), nullptr);
    EXPECT_EQ(*slot.peek<unsigned int>(), 4000000000u);
    slot.setScalar(1.5f);
    EXPECT_EQ(TSAny::convert<float>(slot), 1.5f);
    EXPECT_EQ(allocations.threadCount(), 0u);
    // Text, maps and the rest are refused and leave the value alone.
    EXPECT_FALSE(slot.assignScalar(TSAny("text")));
    EXPECT_FALSE(slot.assignScalar(TSAny(TSAnyMap())));
    EXPECT_EQ(TSAny::convert<float>(slot), 1.5f);
}

TEST(TSAny, KeepsTheExactIntegerTypeItWasGiven) {
    EXPECT_NE(TSAny(5).peek<int>(), nullptr);
    EXPECT_NE(TSAny(5u).peek<unsigned int>(), nullptr);
    EXPECT_NE(TSAny(5LL).peek<long long>(), nullptr);
    EXPECT_NE(TSAny(5ULL).peek<unsigned long long>(), nullptr);
    EXPECT_NE(TSAny(5L).peek<long long>(), nullptr);
    EXPECT_NE(TSAny(5UL).peek<unsigned long long>(), nullptr);
    EXPECT_EQ(TSAny(5).peek<long long>(), nullptr);
    // An int is not widened to long long, and a long is stored as long long, so peek<long> finds
    // nothing.
    EXPECT_EQ(TSAny(5L).peek<long>(), nullptr);
}

TEST(TSAny, MapListConstructorKeepsTheLastValueOfARepeatedKey) {
    const TSAny value({TSAny::MapEntry{"a", 1}, TSAny::MapEntry{"a", 2}});
    const TSAnyMap map = TSAny::convert<TSAnyMap>(value);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get<int>("a"), 2);
}

TEST(TSAny, FloatPointerIsKeptOutsideTheBox) {
    float samples[2] = {1.0f, 2.0f};
    const TSAny value(samples);
    // toPtr returns the stored address itself, while the std::any view holds only an empty
    // monostate.
    EXPECT_EQ(value.toPtr(), samples);
    const std::any box = value.toAny();
    EXPECT_NE(std::any_cast<std::monostate>(&box), nullptr);
    EXPECT_THROW(TSAny::convert<float*>(value), std::bad_any_cast);
    EXPECT_EQ(TSAny(1.0f).toPtr(), nullptr);
    const TSAny copy(value);
    // Both copies point at the same caller-owned samples.
    EXPECT_EQ(copy.toPtr(), samples);  // the address is copied, not the samples
}

TEST(TSAny, CopiesAreDeepAndIndependent) {
    TSAny original(TSAnyMap{{"inner", TSAny(TSAnyMap{{"x", 1}})}, {"list", TSAny{1, 2}}});
    TSAny copy(original);
    TSAny assigned;
    assigned = original;

    TSAnyMap changed = TSAny::convert<TSAnyMap>(copy);
    changed.set("added", 1);
    copy = TSAny(changed);
    EXPECT_EQ(TSAny::convert<TSAnyMap>(original).size(), 2u);
    EXPECT_EQ(TSAny::convert<TSAnyMap>(copy).size(), 3u);
    EXPECT_EQ(TSAny::convert<TSAnyMap>(assigned).size(), 2u);
    // Containers inside the copy live in their own storage.
    EXPECT_NE(original.peek<TSAnyMap>(), assigned.peek<TSAnyMap>());
    EXPECT_NE(&(*original.peek<TSAnyMap>())["list"], &(*assigned.peek<TSAnyMap>())["list"]);
}

// Values, maps and vectors have no move operations: a moved-from one keeps its contents and
// shares nothing with the copy.
TEST(TSAny, MovingCopies) {
    TSAny value(TSAnyMap{{"list", TSAny{1, "x"}}});
    TSAny moved(std::move(value));
    TSAny assigned;
    assigned = std::move(moved);
    // Both the source and the intermediate value still hold the map and its two-element list after
    // being moved from.
    for (const TSAny* kept : {&value, &moved}) {
        ASSERT_EQ(kept->type(), TSAnyType::Map);
        EXPECT_EQ(TSAny::convert<TSAnyVector>(kept->peek<TSAnyMap>()->getAny("list")).size(), 2u);
        EXPECT_NE(kept->peek<TSAnyMap>(), assigned.peek<TSAnyMap>());
    }

    TSAnyMap map{{"a", 1}};
    TSAnyMap movedMap(std::move(map));
    TSAnyMap assignedMap;
    assignedMap = std::move(movedMap);
    EXPECT_EQ(map.get<int>("a"), 1);
    EXPECT_EQ(movedMap.get<int>("a"), 1);
    // The moved-from map still holds "a" at an address of its own, so nothing is shared with the
    // assigned map.
    EXPECT_NE(map.find("a"), assignedMap.find("a"));

    TSAnyVector vector{1, "x"};
    TSAnyVector movedVector(std::move(vector));
    TSAnyVector assignedVector;
    assignedVector = std::move(movedVector);
    EXPECT_EQ(vector.size(), 2u);
    EXPECT_EQ(movedVector.size(), 2u);
    EXPECT_NE(&vector[0], &assignedVector[0]);
}

// Text and maps given as temporaries are taken over, not copied: the map given is left empty and
// usable, and the value holds the very entries it had.
TEST(TSAny, TakesOverATextOrAMapGivenToIt) {
    TSAnyMap map{{"a", TSAny(std::string(100, 'x'))}};
    // The entry's address is taken before the move so it can be compared afterwards.
    const TSAny* entry = map.find("a");
    const TSAny taken(std::move(map));
    EXPECT_TRUE(map.empty());
    map.set("b", 1);
    EXPECT_EQ(map.size(), 1u);
    ASSERT_EQ(taken.type(), TSAnyType::Map);
    // The value holds the very entry seen before the move, so the map's storage was taken over,
    // not rebuilt.
    EXPECT_EQ(taken.peek<TSAnyMap>()->find("a"), entry);

    // At 100 characters the text is beyond inline storage, so an unchanged data pointer shows the
    // heap buffer itself was moved.
    std::string text(100, 'y');
    const char* characters = text.data();
    const TSAny takenText(std::move(text));
    ASSERT_EQ(takenText.type(), TSAnyType::String);
    EXPECT_EQ(takenText.peek<std::string>()->data(), characters);
}

TEST(TSAny, SelfAssignmentLeavesTheValueUnchanged) {
    TSAny value(TSAnyMap{{"a", "text"}});
    const TSAny& alias = value;
    value = alias;
    EXPECT_EQ(TSAny::convert<TSAnyMap>(value).get<std::string>("a"), "text");
}

TEST(TSAny, AssignmentFromAValueInsideItselfIsSafe) {
    TSAny value(TSAnyMap{{"child", 5}});
    // The right-hand side lives inside value's own map, so the assignment must keep it alive until
    // the map it belongs to is replaced.
    value = (*value.peek<TSAnyMap>())["child"];
    EXPECT_EQ(TSAny::convert<int>(value), 5);
}

TEST(TSAny, ConversionNeverChangesItsSource) {
    const TSAny text("12abc");
    EXPECT_EQ(TSAny::convert<int>(text), 12);
    EXPECT_EQ(text.type(), TSAnyType::String);
    EXPECT_EQ(*text.peek<std::string>(), "12abc");
}

// Each lambda goes to the one shape whose signature it has.
TEST(TSAnyCallables, LambdasAreStoredAsTheirExactShape) {
    // Each lambda fits one shape: a Result getter, a plain getter, a Result setter, a plain
    // setter, or a handler taking a parameter map.
    const TSAny resultGetter([]() -> Result<TSAny> { return TSAny(1); });
    const TSAny getter([] { return TSAny(2); });
    const TSAny resultSetter([](const TSAny&) -> Result<void> { return Result<void>(); });
    const TSAny setter([](const TSAny&) {});
    const TSAny handler([](const TSAnyMap& parameters) -> Result<TSAny> {
        return TSAny(parameters.get<int>("x") + 1);
    });
    for (const TSAny* value : {&resultGetter, &getter, &resultSetter, &setter, &handler}) {
        EXPECT_EQ(value->type(), TSAnyType::Function);
    }
    EXPECT_NE(resultGetter.peek<TSAny::ResultGetter>(), nullptr);
    EXPECT_NE(getter.peek<TSAny::Getter>(), nullptr);
    EXPECT_NE(resultSetter.peek<TSAny::ResultSetter>(), nullptr);
    EXPECT_NE(setter.peek<TSAny::Setter>(), nullptr);
    ASSERT_NE(handler.peek<TSAny::ActionHandler>(), nullptr);

    // The std::any view holds the ActionHandler object itself, so an exact any_cast recovers a
    // callable that can be invoked.
    const auto call = std::any_cast<TSAny::ActionHandler>(handler.toAny());
    EXPECT_EQ(TSAny::convert<int>(call(TSAnyMap{{"x", 41}}).value()), 42);
    // A cast to any other shape fails.
    EXPECT_THROW(std::any_cast<TSAny::ResultGetter>(handler.toAny()), std::bad_any_cast);
    EXPECT_THROW(std::any_cast<TSAny::Setter>(resultSetter.toAny()), std::bad_any_cast);
}

TEST(TSAnyCallables, AConvertibleLambdaTakesTheOnlyShapeItFits) {
    int received = 0;
    // Returning int fits only the getter shape, since an int converts to TSAny but nothing else
    // about the lambda matches another shape.
    const TSAny getter([] { return 7; });  // int converts to TSAny only
    // The returned bool is ignored by the Setter shape, which is the only one this lambda fits.
    const TSAny setter([&received](const TSAny& value) { received = TSAny::convert<int>(value); return true; });
    const TSAny function(std::function<TSAny()>([] { return TSAny(3); }));
    ASSERT_NE(getter.peek<TSAny::Getter>(), nullptr);
    EXPECT_EQ(TSAny::convert<int>((*getter.peek<TSAny::Getter>())()), 7);
    ASSERT_NE(setter.peek<TSAny::Setter>(), nullptr);
    (*setter.peek<TSAny::Setter>())(TSAny(9));
    EXPECT_EQ(received, 9);
    EXPECT_NE(function.peek<TSAny::Getter>(), nullptr);
}

TEST(TSAnyCallables, CopiesCarryTheFunctionObject) {
    int calls = 0;
    // The counter is captured by reference, so calls through the original and the copy both add to
    // the same count.
    const TSAny original([&calls] { ++calls; return TSAny(calls); });
    const TSAny copy(original);
    (*copy.peek<TSAny::Getter>())();
    (*original.peek<TSAny::Getter>())();
    EXPECT_EQ(calls, 2);
}

// Lambdas matching no shape, or several, must not compile (nor decay to a bool).
static_assert(std::is_constructible_v<TSAny, decltype([] { return TSAny(); })>);
// A lambda returning void with no parameters, or one taking two ints, fits no shape and so must
// not construct a TSAny.
static_assert(!std::is_constructible_v<TSAny, decltype([] {})>);
static_assert(!std::is_constructible_v<TSAny, decltype([](int, int) { return 0; })>);

} // namespace
} // namespace tessaron
