#include "tessaron/sdk/Tessaron.h"

#include "support/ChildProcess.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include "tessaron/nodes/network/WebSocketServerNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const webSocketServerNodeFixedPortConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;

// in -> timer(1 ms), server
const char* const servingGraph = R"({"objectID": "main",
    "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}},
              {"id": "server", "type": "Tessaron.WebSocketServer"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";
constexpr char serverURI[] = "tessaron.desk.main.server";

// The node's "stop" and "start" from a listener of its own graph's timer, inside the engine's
// block, while a control thread stops and starts it too: the two sides take turns (the listener's
// calls put off until its block ends, so that no block joins the node's threads), and the node
// serves after a last start.
TEST(WebSocketServerNodeConcurrency, StartedAndStoppedFromItsOwnGraphsListenerAndAControlThread) {
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("desk")},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(servingGraph))}})}})
                    .isSuccess());
    std::atomic<unsigned long> ticks{0};
    const Result<unsigned int> listener =
        Tessaron::addEventListener("tessaron.desk.main.timer", "tick", [&](const Event&) {
            const unsigned long turn = ticks.fetch_add(1);
            if (turn % 16 != 0) {
                return;
            }
            static_cast<void>(Tessaron::callAction(serverURI, (turn / 16) % 2 == 0 ? "stop" : "start", {}));
        });
    ASSERT_TRUE(listener.isSuccess());
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        test::HostBlock input(test::HostLayout::Mono, 1, 256);
        test::HostBlock output(test::HostLayout::Mono, 1, 256);
        while (!stop.load()) {
            static_cast<void>(Tessaron::callAction("desk", "process", test::blockParameters(&input, &output)));
        }
    });
    unsigned long controlCalls = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        static_cast<void>(Tessaron::callAction(serverURI, controlCalls++ % 2 == 0 ? "start" : "stop", {}));
    }
    stop = true;
    audio.join();
    ASSERT_TRUE(Tessaron::removeEventListener("tessaron.desk.main.timer", listener.value()).isSuccess());
    EXPECT_GE(ticks.load(), 32u);
    EXPECT_GE(controlCalls, 10u);
    // Started again until put-off stops still waiting have all run.
    EXPECT_TRUE(test::waitUntil([] {
        static_cast<void>(Tessaron::callAction(serverURI, "start", {}));
        try {
            test::RawTcpClient client(WebSocketServerNode::port);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_TRUE(Tessaron::destroyEngine("desk").isSuccess());
}

} // namespace
} // namespace tessaron
