/*
 * Tests WebSocketPortPool, a set of known ports that hands out the smallest available one, and its
 * process-wide instance. Each WebSocketAudioEngine takes a port from that instance when created
 * and gives it back when destroyed. Every test in this binary shares the instance, so each test
 * expects the pool to start from its full range.
 */
#include "tessaron/net/WebSocketPortPool.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/WebSocketAudioEngine.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AudioMessages.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The engines here take the process-wide pool's fixed ports 12346 to 12446.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const webSocketPortPoolFixedPortTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::portOf;

TEST(WebSocketPortPool, HandsOutTheSmallestAvailablePortAndTakesOnlyKnownOnesBack) {
    WebSocketPortPool pool;
    // An empty pool answers nullopt rather than throwing.
    EXPECT_EQ(pool.acquirePort(), std::nullopt);
    // 65530 to 65535 inclusive is six ports.
    pool.addRange(65530, 65535);  // ends at the largest port
    EXPECT_EQ(pool.getTotalCount(), 6u);
    EXPECT_EQ(pool.getAvailableCount(), 6u);
    try {
        // The reversed range throws invalid_argument and adds nothing, so the total stays 6 until
        // addPort(100) makes it 7.
        pool.addRange(2, 1);
        ADD_FAILURE() << "accepted a reversed range";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "min_port must be <= max_port");
    }
    EXPECT_TRUE(pool.addPort(100));
    // addPort answers false for a port the pool already knows, leaving the total unchanged.
    EXPECT_FALSE(pool.addPort(65531));

    struct Step {
        const char* what;
        std::optional<std::uint16_t> acquired;  // acquire when set, else release
        std::uint16_t released;
        bool answer;
        std::size_t available;
    };
    // Traced: acquiring gives 100, smaller than 65530, so 6 of 7 remain. Next comes 65530, leaving
    // 5. Releasing the unknown 9000 answers false. Releasing the held 100 answers true, giving 6.
    // Releasing it again answers false. Acquiring then yields 100 again.
    const Step steps[] = {
        {"smallest first", 100, 0, true, 6},
        {"then the range", 65530, 0, true, 5},
        {"unknown port", std::nullopt, 9000, false, 5},
        {"known and held", std::nullopt, 100, true, 6},
        {"twice", std::nullopt, 100, false, 6},
        {"given back: smallest again", 100, 0, true, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.acquired) {
            EXPECT_EQ(pool.acquirePort(), step.acquired);
        } else {
            EXPECT_EQ(pool.releasePort(step.released), step.answer);
        }
        EXPECT_EQ(pool.getAvailableCount(), step.available);
        EXPECT_EQ(pool.getTotalCount(), 7u);
    }
    // A range overlapping known ports makes only the new ones available.
    pool.addRange(99, 101);
    EXPECT_EQ(pool.getTotalCount(), 9u);
    EXPECT_EQ(pool.getAvailableCount(), 7u);
}

// With an empty configuration there is no "port" key, so the engine keeps the pooled port it took.
std::unique_ptr<WebSocketAudioEngine> engine(const TSAnyMap& configuration = {}) {
    return std::make_unique<WebSocketAudioEngine>("pooled", configuration);
}

TEST(WebSocketPortPool, EnginesTakePooledPortsAndGiveThemBack) {
    auto first = engine();
    auto second = engine();
    // The shared pool spans 12346 to 12446 inclusive, which is 101 ports, handed out smallest
    // first.
    EXPECT_EQ(portOf(*first), 12346);
    EXPECT_EQ(portOf(*second), 12347);
    EXPECT_EQ(WebSocketPortPool::getInstance().getTotalCount(), 101u);
    first.reset();
    auto third = engine();
    EXPECT_EQ(portOf(*third), 12346);

    // A named port gives the pooled one back at once and never goes to the pool itself.
    auto named = engine({{"port", TSAny(9000)}});
    EXPECT_EQ(portOf(*named), 9000);
    named.reset();
    EXPECT_EQ(WebSocketPortPool::getInstance().acquirePort(), std::optional<std::uint16_t>(12348));
    EXPECT_EQ(WebSocketPortPool::getInstance().getTotalCount(), 101u);
}

TEST(WebSocketPortPool, AStartedEngineListensOnItsPooledPortOnTheLoopbackInterface) {
    auto served = engine({{"graph", TSAny(TSAnyMap(R"({"connections": [{"sourceNode": "inputNode",
                                                                       "destinationNode": "outputNode"}]})"))}});
    ASSERT_TRUE(served->callAction("start", {}).isSuccess());
    EXPECT_EQ(portOf(*served), 12346);
    // The graph connects input straight to output, so the block sent on the loopback port comes
    // back unchanged.
    auto client = test::openRawWebSocket(12346);
    ASSERT_TRUE(test::sendAudio(*client, {0.75f, -1.0f}));
    EXPECT_EQ(test::samplesOf(test::readBinaryMessage(*client).value_or("")), (std::vector<float>{0.75f, -1.0f}));
}

TEST(WebSocketPortPool, WhenEveryPooledPortIsHeldNoEngineIsCreated) {
    std::vector<std::unique_ptr<WebSocketAudioEngine>> holders;
    // 101 engines take every pooled port; the last one gets 12446.
    for (int i = 0; i < 101; ++i) {
        holders.push_back(engine());
    }
    EXPECT_EQ(portOf(*holders.back()), 12446);
    EXPECT_THROW(engine(), Engine::ConfigurationError);
    // Also when the configuration names a port: every engine takes a pooled one first.
    EXPECT_THROW(engine({{"port", TSAny(9000)}}), Engine::ConfigurationError);

    // The SDK reports the same exhaustion as an error result and registers no object under the
    // requested ID.
    const Result<std::string> created =
        TessaronSDK::getInstance().createEngine({{"type", TSAny("WebSocket")}, {"objectID", TSAny("late")}});
    ASSERT_TRUE(created.isError());
    EXPECT_EQ(created.error().message, "Could not create engine: No port is left in the WebSocket engine port pool.");
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("late").has_value());

    // Destroying the last holder frees 12446, the only free port, so the next engine takes it.
    holders.pop_back();
    EXPECT_EQ(portOf(*engine()), 12446);
}

} // namespace
} // namespace tessaron
