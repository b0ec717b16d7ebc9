/*
 * Checks Counter in two tests. One shows that separate instances each start at one and advance
 * only on their own calls. The other has four threads draw 40000 numbers from one instance and
 * checks that, once sorted, they run from 1 to 40000 with no gap or repeat.
 */
#include "tessaron/core/Counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

TEST(Counter, TwoCountersEachStartAtOneAndCountIndependently) {
    Counter first;
    Counter second;
    EXPECT_EQ(first.getNext(), 1u);
    EXPECT_EQ(first.getNext(), 2u);
    EXPECT_EQ(second.getNext(), 1u);
    EXPECT_EQ(first.getNext(), 3u);
}

TEST(Counter, ThreadsNeverReceiveTheSameNumber) {
    constexpr int threadCount = 4;
    constexpr int perThread = 10000;
    Counter counter;
    // Each thread appends only to its own vector, so collecting needs no lock; the vectors are
    // read only after every thread has joined.
    std::vector<std::vector<unsigned int>> received(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                received[t].push_back(counter.getNext());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<unsigned int> all;
    for (const auto& numbers : received) {
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threadCount * perThread));
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Sorted values equal to their index plus one rule out both duplicates and gaps; with 4 ×
        // 10000 draws the last one must be 40000.
        ASSERT_EQ(all[i], i + 1);
    }
}

} // namespace
} // namespace tessaron
