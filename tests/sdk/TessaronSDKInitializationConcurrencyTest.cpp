/*
 * Starts four threads that wait on a flag, then keep listing node and engine types and trying to
 * build a ProbeNode, while the main thread initialises the SDK. Each thread stops after its first
 * successful construction, so every thread must finish with a count of exactly one.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/graph/TessaronObjectFactory.h"

#include "support/CapturingLogDestination.h"
#include "support/ProbeNodes.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// A fresh process: threads construct nodes and list types while another initialises the SDK.
TEST(TessaronSDKInitializationConcurrency, NodeConstructorsOnOtherThreadsSeeInitialisationWhole) {
    test::CapturingLogDestination quiet(LogLevel::None);
    test::TemporaryDirectory directory;
    constexpr int threadCount = 4;
    std::atomic<bool> go{false};
    // Each slot is written only by its own thread and read after join, so plain ints need no
    // atomics.
    std::vector<int> constructed(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // The loop only ends once a construction succeeds, so each thread must eventually see
            // the SDK as initialised.
            while (constructed[t] == 0) {
                TessaronObjectFactory::getNodeTypes();
                TessaronObjectFactory::getEngineTypes();
                try {
                    test::ProbeNode node;
                    ++constructed[t];
                } catch (const std::runtime_error&) {
                    // Refused: not initialised yet.
                }
            }
        });
    }
    // The flag is released just before initialize, so the threads' listings and constructions
    // overlap it.
    go = true;
    const Result<void> initialized = TessaronSDK::getInstance().initialize({{"tempDirPath", TSAny(directory.file("sdk"))}});
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(initialized.isSuccess());
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(constructed[t], 1) << t;
    }
}

} // namespace
} // namespace tessaron
