#include "tessaron/nodes/transport/CounterNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const counterNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Two threads increment at once (a data connection on an audio thread and a control call, say);
// each thread's listener calls read the value after that thread's own change, so they only grow.
TEST(CounterNodeConcurrency, IncrementsFromTwoThreadsAnnounceValuesThatOnlyGrowOnEach) {
    CounterNode counter;
    constexpr int increments = 5000;
    thread_local std::vector<int>* heard = nullptr;
    counter.addEventListener("valueChanged", [](const std::string&, const TSAny& data) {
        heard->push_back(test::mapOf(data).get<int>("value"));
    });
    std::vector<int> values[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&counter, &values, t] {
            heard = &values[t];
            for (int i = 0; i < increments; ++i) {
                static_cast<void>(counter.callAction("increment", {}));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter.getCount(), 2 * increments);
    for (const std::vector<int>& seen : values) {
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(increments));
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    EXPECT_EQ(std::max(values[0].back(), values[1].back()), 2 * increments);
}

} // namespace
} // namespace tessaron
