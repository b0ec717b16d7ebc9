#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"
#include "support/WsTestClient.h"

#include "tessaron/core/InstanceLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;

TEST(WebSocketServerConcurrency, MessagesSentFromTwoThreadsArriveWholeAndInEachThreadsOrder) {
    TESSARON_REQUIRE_NODE();
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    std::atomic<WebSocketSession*> opened{nullptr};
    WebSocketServer server(test::loopbackServerOptions());
    server.setSessionHandler([&](WebSocketSession& session) {
        WebSocketSession* self = &session;
        session.setOnOpen([&opened, self] { opened = self; });
    });
    server.start();
    test::WsTestClient client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(server.getPort()) + "/");
    ASSERT_EQ(client.nextEvent()["event"], "open");
    while (opened == nullptr) {
        std::this_thread::yield();
    }

    // Small fragments: every message is many frames, so interleaved writes would mix them.
    constexpr int messagesPerThread = 30;
    const auto message = [](char sender, int index) {
        return std::string(1, sender) + std::to_string(index) + ":" + std::string(20000, sender);
    };
    std::vector<std::thread> senders;
    for (const char sender : {'a', 'b'}) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < messagesPerThread; ++i) {
                const std::string text = message(sender, i);
                opened.load()->send(std::vector<std::uint8_t>(text.begin(), text.end()), true, 1000);
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }

    std::map<char, int> next{{'a', 0}, {'b', 0}};
    for (int received = 0; received < 2 * messagesPerThread; ++received) {
        const auto event = client.nextEventOf("message");
        ASSERT_EQ(event["event"], "message") << "after " << received << " messages";
        const std::string text = event["data"];
        const char sender = text.empty() ? '?' : text[0];
        ASSERT_TRUE(next.count(sender) == 1) << text.substr(0, 20);
        EXPECT_EQ(text, message(sender, next[sender]++));
    }
    EXPECT_FALSE(networkLog.contains("Error:"));
}

TEST(WebSocketServerConcurrency, BroadcastsFromAnotherThreadWhileConnectionsComeGoAndTheServerStops) {
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Trace);
    test::CallbackJournal journal;
    auto server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    test::recordSessions(*server, journal, false);
    server->start();
    const int port = server->getPort();

    std::atomic<bool> broadcasting{true};
    std::thread broadcaster([&] {
        while (broadcasting) {
            server->broadcast({'t', 'i', 'c', 'k'}, false);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::unique_ptr<test::RawTcpClient>> kept;
    for (int round = 0; round < 20; ++round) {
        auto socket = test::openRawWebSocket(port);
        EXPECT_EQ(test::readServerFrame(*socket), test::unmaskedFrame(0x82, "tick"));
        if (round % 2 == 0) {
            kept.push_back(std::move(socket));
        }
        test::RawTcpClient plain(port);
        plain.send("GET / HTTP/1.1\r\n\r\n");
    }
    server->stop();
    broadcasting = false;
    broadcaster.join();
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

} // namespace
} // namespace tessaron::websocket
