#include "tessaron/engine/WebSocketAudioEngine.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include "support/AudioMessages.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const webSocketAudioEngineConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// in -> gain(x2) -> out
const char* const doublerGraph = R"({"nodes": [{"id": "gain", "type": "Test.Gain2"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                    {"sourceNode": "gain", "destinationNode": "outputNode"}]})";

// Clients stream blocks as fast as the replies come while the control thread stops the engine:
// stop must end the io thread before the graph stops, so no block meets a stopped graph, and the
// engine must serve again after a new start.
TEST(WebSocketAudioEngineConcurrency, StopWhileClientsStreamEndsTheirConnectionsCleanly) {
    test::installTestNodeFactory();
    WebSocketAudioEngine engine("streamed", {{"port", TSAny(0)}, {"graph", TSAny(TSAnyMap(doublerGraph))}});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(engine.callAction("start", {}).isSuccess());
        const int port = test::portOf(engine);
        std::atomic<unsigned int> connected{0};
        std::atomic<unsigned int> replies{0};
        std::atomic<unsigned int> wrongReplies{0};
        std::atomic<unsigned int> refused{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 3; ++c) {
            clients.emplace_back([port, &connected, &replies, &wrongReplies, &refused] {
                std::unique_ptr<test::RawTcpClient> client;
                try {
                    client = test::openRawWebSocket(port);
                } catch (const std::exception&) {
                    ++refused;  // came only after "stop" (the wait below timed out)
                    return;
                }
                ++connected;
                const std::vector<float> block(480, 0.25f);
                const std::vector<float> expected(480, 0.5f);
                while (test::sendAudio(*client, block)) {
                    const std::optional<std::string> reply = test::readBinaryMessage(*client);
                    if (!reply) {
                        break;  // the Close frame, or the connection ended
                    }
                    if (test::samplesOf(*reply) != expected) {
                        ++wrongReplies;
                    }
                    ++replies;
                }
            });
        }
        EXPECT_TRUE(test::waitUntil([&] { return connected.load() == 3 && replies.load() >= 60; },
                                    std::chrono::seconds(30)));
        EXPECT_TRUE(engine.callAction("stop", {}).isSuccess());
        EXPECT_FALSE(test::isRunning(engine));
        EXPECT_FALSE(test::hasConnectedClients(engine));
        for (std::thread& client : clients) {
            client.join();
        }
        EXPECT_EQ(wrongReplies.load(), 0u);
        EXPECT_EQ(refused.load(), 0u);
    }
}

} // namespace
} // namespace tessaron
