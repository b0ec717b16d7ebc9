/*
 * Checks float properties two ways: getValue for the current value, and the getProperties
 * description for "default" and "max".
 */
#include "support/PropertyExpectations.h"

#include "support/ValueInspection.h"

#include <gtest/gtest.h>

namespace tessaron::test {

void expectFloatProperties(TessaronObject& object, const std::vector<FloatPropertyRow>& rows) {
    // The descriptions are fetched once and shared by every row.
    const TSAnyMap properties = mapOf(object.callAction("getProperties", {}).value());
    for (const FloatPropertyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TSAny::convert<float>(object.getValue(row.name).value()), row.value);
        const TSAnyMap description = mapOf(properties.at(row.name));
        EXPECT_EQ(TSAny::convert<float>(description.at("default")), row.declared);
        EXPECT_EQ(TSAny::convert<float>(description.at("max")), row.max);
    }
}

} // namespace tessaron::test
