#include "support/CallbackJournal.h"
#include "support/ServerTestSupport.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketClient.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::test {
namespace {

// Callbacks set while the client connects, two threads sending while the io thread delivers the
// echoes and the heartbeat pings: every message comes back, and nothing races.
TEST(WebSocketClientConcurrencyTest, CallbacksSetWhileConnectingAndSendsFromTwoThreads) {
    CallbackJournal serverJournal;
    websocket::WebSocketServer server(loopbackServerOptions());
    recordSessions(server, serverJournal);
    server.start();

    CallbackJournal journal;
    websocket::WebSocketClient client("ws://127.0.0.1:" + std::to_string(server.getPort()), {}, 20, 1000);
    client.setOnMessage([&journal](const std::vector<std::uint8_t>&, bool isText) {
        journal.add(isText ? "text" : "binary");
    });
    client.setOnOpen([&journal] { journal.add("open"); });
    ASSERT_TRUE(serverJournal.waitFor("open:/"));

    constexpr int messagesPerThread = 200;
    std::vector<std::thread> senders;
    for (const bool isText : {true, false}) {
        senders.emplace_back([&client, isText] {
            for (int i = 0; i < messagesPerThread; ++i) {
                // Text must be UTF-8: ASCII bytes only.
                client.send(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i % 128)), isText,
                            websocket::maxFragmentSize);
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_TRUE(journal.waitFor("text", messagesPerThread));
    EXPECT_TRUE(journal.waitFor("binary", messagesPerThread));
}

} // namespace
} // namespace tessaron::test
