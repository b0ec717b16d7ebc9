#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

const auto* const tessaronWebSocketServerConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

std::string listenCommand(const std::string& engine) {
    return R"({"id":1,"method":"addEventListener","params":{"objectURI":")" + engine + R"(","eventName":"tick"}})";
}

// Events are emitted on a thread of their own (as an audio thread would) while control clients
// listen, disconnect with and without a close handshake, and finally while the server stops:
// a notification must never reach a session being destroyed.
TEST(TessaronWebSocketServerConcurrency, NotificationsWhileClientsComeAndGoAndTheServerStops) {
    test::CapturingLogDestination log(LogLevel::Warning);
    test::addProbeEngineFactory();
    test::FacadeProbeEngines engines;
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engines.create("stressProbe"));
    TessaronWebSocketServer server(0, {});
    server.start();

    std::atomic<bool> emitting{true};
    std::thread emitter([&] {
        while (emitting) {
            engine.emit("tick", TSAny(1));
            std::this_thread::sleep_for(100us);
        }
    });

    constexpr int rounds = 6;
    constexpr int clientsPerRound = 4;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<test::RawTcpClient>> clients;
        for (int i = 0; i < clientsPerRound; ++i) {
            clients.push_back(test::openRawWebSocket(server.getPort()));
            clients.back()->send(test::maskedFrame(0x81, listenCommand("stressProbe")));
        }
        for (auto& client : clients) {
            // The reply, then notifications.
            EXPECT_FALSE(test::readServerFrame(*client).empty());
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (i % 2 == 0) {
                clients[i]->send(test::maskedFrame(0x88, ""));
            }
            clients[i]->close();
        }
    }
    // Some listen while the server stops.
    std::vector<std::unique_ptr<test::RawTcpClient>> last;
    for (int i = 0; i < clientsPerRound; ++i) {
        last.push_back(test::openRawWebSocket(server.getPort()));
        last.back()->send(test::maskedFrame(0x81, listenCommand("stressProbe")));
        EXPECT_FALSE(test::readServerFrame(*last.back()).empty());
    }
    server.stop();
    for (auto& client : last) {
        EXPECT_TRUE(client->waitForClose());
    }
    emitting = false;
    emitter.join();
    EXPECT_FALSE(server.isRunning());
}

// Commands that arrive together go to the command thread together and their replies leave from
// it, while other connections do the same: each connection gets its replies in command order.
TEST(TessaronWebSocketServerConcurrency, PipelinedCommandsAreAnsweredInOrderOnEachConnection) {
    TessaronWebSocketServer server(0, {});
    server.start();
    constexpr int clientCount = 4;
    constexpr int commandsPerClient = 300;
    std::vector<std::unique_ptr<test::RawTcpClient>> clients;
    for (int c = 0; c < clientCount; ++c) {
        clients.push_back(test::openRawWebSocket(server.getPort()));
    }
    for (int c = 0; c < clientCount; ++c) {
        std::string burst;
        for (int i = 0; i < commandsPerClient; ++i) {
            const auto frame = test::maskedFrame(
                0x81, R"({"jsonrpc":"2.0","id":)" + std::to_string(c * 1000 + i) +
                          R"(,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID"}})");
            burst.append(frame.begin(), frame.end());
        }
        ASSERT_TRUE(clients[static_cast<std::size_t>(c)]->send(burst));
    }
    for (int c = 0; c < clientCount; ++c) {
        for (int i = 0; i < commandsPerClient; ++i) {
            const std::string frame = test::readServerFrame(*clients[static_cast<std::size_t>(c)]);
            ASSERT_GE(frame.size(), 2u);
            // Replies are short: a two-byte header.
            ASSERT_LT(static_cast<unsigned char>(frame[1]), 126u);
            const auto reply = nlohmann::json::parse(frame.substr(2));
            ASSERT_EQ(reply["id"], c * 1000 + i) << reply;
            EXPECT_EQ(reply["result"], "tessaron") << reply;
        }
    }
    server.stop();
}

} // namespace
} // namespace tessaron
