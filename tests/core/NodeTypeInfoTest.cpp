/*
 * Checks that NodeTypeInfo::toMap turns the record's fields into a map of seven keys, and that
 * getFQTypeName joins the namespace and type with a dot. One test fills every field and checks the
 * values and the order of the categories. The other shows that a default record maps to empty
 * strings, an empty category list, an empty configuration and "." as the full name.
 */
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyVector.h"

#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::keysOf;

// The keys in alphabetical order; keysOf results are compared against this list, so the map must
// hold exactly these keys.
const std::vector<std::string> mapKeys = {"categories", "configuration", "description", "displayName",
                                          "fqType",     "namespace",     "type"};

TEST(NodeTypeInfo, MapHoldsTheSevenKeysWithCategoriesInTheRecordsOrder) {
    NodeTypeInfo info;
    info.nameSpace = "Tessaron";
    info.type = "Gain";
    info.displayName = "Gain";
    info.description = "Changes the level.";
    // The map holds each category constant as display text, so mixing becomes "Mixing".
    info.categories = {category::mixing, category::audioProcessing};
    info.configuration = TSAnyMap{{"gain", TSAny(TSAnyMap{{"type", TSAny("float")}})}};

    // nameSpace "Tessaron" and type "Gain" joined by a dot.
    EXPECT_EQ(info.getFQTypeName(), "Tessaron.Gain");
    const TSAnyMap map = info.toMap();
    EXPECT_EQ(keysOf(map), mapKeys);
    EXPECT_EQ(TSAny::convert<std::string>(map["namespace"]), "Tessaron");
    EXPECT_EQ(TSAny::convert<std::string>(map["fqType"]), "Tessaron.Gain");
    EXPECT_EQ(TSAny::convert<std::string>(map["description"]), "Changes the level.");
    // Categories keep the order in which they were set rather than being sorted: "Mixing" stays
    // before "Audio Processing".
    const TSAnyVector categories = TSAny::convert<TSAnyVector>(map["categories"]);
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(TSAny::convert<std::string>(categories[0]), "Mixing");
    EXPECT_EQ(TSAny::convert<std::string>(categories[1]), "Audio Processing");
    EXPECT_EQ(keysOf(TSAny::convert<TSAnyMap>(map["configuration"])), std::vector<std::string>{"gain"});
}

TEST(NodeTypeInfo, ADefaultRecordMapsToEmptyValuesAndALoneDot) {
    const TSAnyMap map = NodeTypeInfo().toMap();
    EXPECT_EQ(keysOf(map), mapKeys);
    // With both parts empty, the joined name is the dot alone.
    EXPECT_EQ(TSAny::convert<std::string>(map["fqType"]), ".");
    for (const char* key : {"namespace", "type", "displayName", "description"}) {
        EXPECT_EQ(TSAny::convert<std::string>(map[key]), "") << key;
    }
    EXPECT_EQ(TSAny::convert<TSAnyVector>(map["categories"]).size(), 0u);
    EXPECT_TRUE(TSAny::convert<TSAnyMap>(map["configuration"]).empty());
}

} // namespace
} // namespace tessaron
