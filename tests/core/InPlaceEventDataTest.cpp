#include "tessaron/core/InPlaceEventData.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// A hold rewrites the entries in place into the map a fresh one would be; while it is held, other
// holds get nothing.
TEST(InPlaceEventData, OneHoldAtATimeRewritesTheMapInPlace) {
    InPlaceEventData data{"start", "end"};
    for (const unsigned int start : {12u, 4000000000u}) {
        test::AllocationCounter allocations;
        const InPlaceEventData::Hold held(data);
        ASSERT_TRUE(held);
        held.entry(0).setScalar(start);
        held.entry(1).setScalar(4096u);
        EXPECT_EQ(allocations.threadCount(), 0u);
        const TSAny built(TSAnyMap{{"start", TSAny(start)}, {"end", TSAny(4096u)}});
        EXPECT_EQ(TSAnyMap::mapToJson(TSAny::convert<TSAnyMap>(held.data())),
                  TSAnyMap::mapToJson(TSAny::convert<TSAnyMap>(built)));
        EXPECT_NE(TSAny::convert<TSAnyMap>(held.data()).find("start")->peek<unsigned int>(), nullptr);

        const InPlaceEventData::Hold second(data);
        EXPECT_FALSE(second);
    }
}

} // namespace
} // namespace tessaron
