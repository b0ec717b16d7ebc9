/*
 * Checks that the root singleton is created once when eight threads request it at the same time in
 * a fresh process. All threads must get the same address, each must find it in the store, and the
 * store must hold one object.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/TessaronObjectStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// A fresh process: several threads ask for the root at once.
TEST(TessaronSDKConcurrency, ConcurrentFirstCallsCreateOneRootThatEveryCallerFindsInTheStore) {
    constexpr int threadCount = 8;
    std::atomic<bool> go{false};
    std::vector<TessaronSDK*> seen(threadCount, nullptr);
    std::vector<int> foundInStore(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Busy-waits with yield so that no thread calls getInstance until all threads have
            // started.
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[t] = &TessaronSDK::getInstance();
            // Stored as int rather than in a vector<bool>, whose packed elements would make
            // concurrent writes from different threads race.
            foundInStore[t] = TessaronObjectStore::getInstance().findObjectByURI("tessaron").has_value();
            EXPECT_FALSE(TessaronSDK::isInitialized());
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_TRUE(foundInStore[t]);
    }
    EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), 1u);
}

} // namespace
} // namespace tessaron
