/*
 * Tests TSAnyMap's keyed access and TSAnyVector's element access. This covers typed reads through
 * get and the static get with a default, the exception kinds and fixed texts for a missing key or
 * mismatched type, indexing, erase, iteration order, copy independence, and TSAny's list-reading
 * helpers. failureOf turns each read into one string, so a table can check the exception kind and
 * its message together.
 */
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Runs the read and answers "<exception kind>: <what>", or "ok".
std::string failureOf(const std::function<void()>& read) {
    // Only out_of_range and invalid_argument are caught; any other exception escapes and fails the
    // test.
    try {
        read();
        return "ok";
    } catch (const std::out_of_range& failure) {
        return std::string("out_of_range: ") + failure.what();
    } catch (const std::invalid_argument& failure) {
        return std::string("invalid_argument: ") + failure.what();
    }
}

TEST(TSAnyMapTypedRead, FailsWithTheFixedTexts) {
    const TSAnyMap map{{"text", "x"},        {"number", "12"},       {"big", 5LL},
                       {"list", TSAny{1, 2}}, {"flag", "true"},       {"zero", 0}};
    struct Case {
        const char* name;
        std::function<void()> read;
        const char* expected;
    };
    // Text converts when it parses, so "12" gives 12 and "true" gives true. A long long is still
    // refused as int, and every mismatch message ends with the underlying "Bad any_cast".
    const std::vector<Case> cases = {
        {"absent", [&] { map.get<int>("missing"); }, "out_of_range: Key 'missing' not found in configuration"},
        {"getAny absent", [&] { map.getAny("missing"); },
         "out_of_range: Key 'missing' not found in configuration"},
        {"at absent", [&] { map.at("missing"); }, "out_of_range: Key 'missing' not found in configuration"},
        {"text x as int", [&] { map.get<int>("text"); }, "invalid_argument: Type mismatch for key 'text': Bad any_cast"},
        {"long long as int", [&] { map.get<int>("big"); }, "invalid_argument: Type mismatch for key 'big': Bad any_cast"},
        {"vector as map", [&] { map.get<TSAnyMap>("list"); },
         "invalid_argument: Type mismatch for key 'list': Bad any_cast"},
        {"text 12 as int", [&] { EXPECT_EQ(map.get<int>("number"), 12); }, "ok"},
        {"int 0 as bool", [&] { EXPECT_FALSE(map.get<bool>("zero")); }, "ok"},
        {"text true as bool", [&] { EXPECT_TRUE(map.get<bool>("flag")); }, "ok"},
        {"text 12 as float", [&] { EXPECT_EQ(map.get<float>("number"), 12.0f); }, "ok"},
        {"text 12 as double", [&] { EXPECT_EQ(map.get<double>("number"), 12.0); }, "ok"},
        {"vector", [&] { EXPECT_EQ(map.get<TSAnyVector>("list").size(), 2u); }, "ok"},
        {"int as string", [&] { EXPECT_EQ(map.get<std::string>("zero"), "0"); }, "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(c.read), c.expected) << c.name;
    }
    // Six keys were given and six remain: none of the failed reads inserted a key.
    EXPECT_EQ(map.size(), 6u);  // failing reads change nothing
}

TEST(TSAnyMapTypedRead, DefaultReplacesOnlyAnAbsentKey) {
    const TSAnyMap map{{"count", 3}, {"word", "abc"}, {"gain", 0.5f}};
    // The default is used only when the key is absent. A present key of the wrong type still
    // throws, and the overload without a default throws on an absent key, as the next checks show.
    EXPECT_EQ(TSAnyMap::get<unsigned int>(map, "missing", 5), 5u);
    EXPECT_EQ(TSAnyMap::get<unsigned int>(map, "count", 5), 3u);
    EXPECT_EQ(TSAnyMap::get<float>(map, "gain", 1.0f), 0.5f);
    EXPECT_EQ(TSAnyMap::get<std::string>(map, "missing", std::string("fallback")), "fallback");
    EXPECT_EQ(failureOf([&] { TSAnyMap::get<unsigned int>(map, "word", 5); }),
              "invalid_argument: Type mismatch for key 'word': Bad any_cast");
    EXPECT_EQ(failureOf([&] { TSAnyMap::get<float>(map, "missing"); }),
              "out_of_range: Key 'missing' not found in configuration");
}

TEST(TSAnyMap, ListConstructorKeepsTheLastValueOfARepeatedKey) {
    const TSAnyMap map{{"a", 1}, {"a", 2}};
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get<int>("a"), 2);
}

TEST(TSAnyMap, IndexingAnAbsentKeyInsertsAnEmptyValueButNotWhenConst) {
    TSAnyMap map;
    // The non-const index operator inserts an empty value for a missing key.
    EXPECT_EQ(map["new"].type(), TSAnyType::None);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.hasKey("new"));
    const TSAnyMap& constant = map;
    // The const index operator throws instead of inserting, so the size stays at 1.
    EXPECT_THROW(constant["other"], std::out_of_range);
    EXPECT_EQ(map.size(), 1u);
}

TEST(TSAnyMap, EraseOfAnAbsentKeyChangesNothing) {
    TSAnyMap map{{"a", 1}};
    map.erase("b");
    EXPECT_EQ(map.size(), 1u);
    map.erase("a");
    EXPECT_TRUE(map.empty());
}

TEST(TSAnyMap, IteratesInAscendingByteOrder) {
    const TSAnyMap map{{"ab", 1}, {"a", 2}, {"B", 3}};
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    // Ordering is by byte value, so uppercase "B" sorts before lowercase "a", and "a" sorts before
    // its extension "ab".
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab"}));
}

TEST(TSAnyMap, CopiesAreIndependent) {
    TSAnyMap source{{"a", 1}};
    TSAnyMap copy(source);
    copy.set("b", 2);
    copy["a"] = TSAny(5);
    TSAnyMap assigned;
    assigned = source;
    assigned.set("c", 3);
    EXPECT_EQ(source.size(), 1u);
    EXPECT_EQ(source.get<int>("a"), 1);
    EXPECT_EQ(copy.size(), 2u);
    // Self-assignment must keep both entries rather than clearing the map first.
    assigned = assigned;  // self-assignment keeps the entries
    EXPECT_EQ(assigned.size(), 2u);
}

TEST(TSAnyMap, FindLooksAtTheStoredValueWithoutCopying) {
    TSAnyMap map{{"a", 1}};
    // find returns the address of the stored value, the same one the index operator yields, and
    // returns null for a missing key.
    EXPECT_EQ(map.find("a"), &map["a"]);
    EXPECT_EQ(map.find("b"), nullptr);
}

TEST(TSAnyVector, CopiesAreIndependent) {
    TSAnyVector source{1, "x"};
    TSAnyVector copy(source);
    copy.push_back(TSAny(3));
    copy[0] = TSAny(9);
    EXPECT_EQ(source.size(), 2u);
    EXPECT_EQ(TSAny::convert<int>(source[0]), 1);
    EXPECT_EQ(copy.size(), 3u);
}

TEST(TSAnyVector, IteratorRangeConstructorCopiesExactlyThatRange) {
    TSAnyVector source{1, 2, 3, 4};
    // The range is half-open, so it copies the elements at positions 1 and 2: 2 and 3.
    const TSAnyVector middle(source.begin() + 1, source.begin() + 3);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(TSAny::convert<int>(middle[0]), 2);
    EXPECT_EQ(TSAny::convert<int>(middle[1]), 3);
    const TSAnyVector& constant = source;
    EXPECT_EQ(TSAnyVector(constant.begin(), constant.end()).size(), 4u);
}

TEST(TSAnyVector, FromVectorWrapsEachElementInOrder) {
    const TSAnyVector texts = TSAnyVector::fromVector(std::vector<std::string>{"a", "b"});
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].type(), TSAnyType::String);
    EXPECT_EQ(TSAny::convert<std::string>(texts[1]), "b");
    // Elements that are already TSAny are kept as they are rather than wrapped again, so the
    // double keeps its Double kind.
    const TSAnyVector values = TSAnyVector::fromVector(std::vector<TSAny>{TSAny(1), TSAny(2.0)});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].type(), TSAnyType::Double);
}

TEST(TSAnyVector, IndexBeyondTheEndThrowsInsteadOfReadingPastIt) {
    TSAnyVector vector{1};
    // An index equal to the size is already out of range, for both const and non-const access.
    EXPECT_THROW(vector[1], std::out_of_range);
    EXPECT_THROW(std::as_const(vector)[5], std::out_of_range);
}

TEST(TSAnyLists, ReadSequencesWhoseElementsHoldTheElementType) {
    const std::vector<TSAny> values{TSAny(TSAnyMap{{"a", 1}}), TSAny(TSAnyMap{})};
    EXPECT_EQ(TSAny::anyToMapList(std::any(values)).size(), 2u);
    // The list returned by anyToValueList, boxed again, is itself accepted by anyToValueList.
    EXPECT_EQ(TSAny::anyToValueList(std::any(TSAny::anyToValueList(std::any(values)))).size(), 2u);
    const std::vector<std::any> boxes{std::any(std::map<std::string, std::any>{{"k", std::any(1)}})};
    EXPECT_EQ(TSAny::anyToPlainMapList(std::any(boxes)).size(), 1u);
    // One element that does not hold a TSAnyMap makes the whole list fail with bad_any_cast.
    EXPECT_THROW(TSAny::anyToMapList(std::any(std::vector<std::any>{std::any(TSAnyMap{}), std::any(1)})),
                 std::bad_any_cast);
    // A TSAnyVector is not one of the accepted sequences.
    EXPECT_THROW(TSAny::anyToValueList(std::any(TSAny(TSAnyVector{1}))), std::bad_any_cast);
}

} // namespace
} // namespace tessaron
