#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"
#include "support/WsTestClient.h"

#include "tessaron/core/InstanceLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <system_error>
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
        plain.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    server->stop();
    broadcasting = false;
    broadcaster.join();
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

// A session callback that stops or destroys its own server, as its owner's listener may: the io
// thread cannot join itself. The stop only begins there (the peer gets its Close for going away
// and the io thread ends; the owner's destruction joins it and ends the connection), and a
// destruction there hands the join and the freeing to another thread, so the connection ends and
// the port is free again soon after. The process goes on in both cases.
TEST(WebSocketServerConcurrency, AServerStoppedOrDestroyedFromItsOwnCallbackNeverJoinsItsIoThreadThere) {
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Trace);
    for (const bool destroyedThere : {false, true}) {
        SCOPED_TRACE(destroyedThere ? "destroyed in the callback" : "stopped in the callback");
        auto* server = new WebSocketServer(test::loopbackServerOptions());
        std::atomic<bool> calledBack{false};
        server->setSessionHandler([server, destroyedThere, &calledBack](WebSocketSession& session) {
            session.setOnMessage([server, destroyedThere, &calledBack](const std::vector<std::uint8_t>&, bool) {
                server->stop();
                if (destroyedThere) {
                    delete server;
                }
                calledBack = true;
            });
        });
        server->start();
        const int port = server->getPort();
        auto client = test::openRawWebSocket(port);
        client->send(test::maskedFrame(0x82, "stop"));
        EXPECT_EQ(test::readServerFrame(*client), test::unmaskedFrame(0x88, "\x03\xE9"));  // 1001
        ASSERT_TRUE(test::waitUntil([&] { return calledBack.load(); }));
        if (!destroyedThere) {
            EXPECT_TRUE(test::waitUntil([&] { return !server->isRunning(); }));
            delete server;
        }
        EXPECT_TRUE(client->waitForClose());
        const auto listensAgain = [&] {
            try {
                WebSocketServerOptions options = test::loopbackServerOptions();
                options.port = port;
                WebSocketServer again(options);
                return true;
            } catch (const std::system_error&) {
                return false;
            }
        };
        EXPECT_TRUE(test::waitUntil(listensAgain, 5s));
    }
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

// The Pong to a Ping on this connection, in microseconds.
double pingRoundTrip(test::RawTcpClient& client) {
    const auto sent = std::chrono::steady_clock::now();
    client.send(test::maskedFrame(0x89, "p"));
    EXPECT_EQ(test::readServerFrame(client, 30s), test::unmaskedFrame(0x8A, "p"));
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count();
}

// One connection streams tiny frames (and now and then a Ping) faster than the server handles
// them: the io thread still answers another connection's Ping promptly, and the flooding
// connection's own Pongs go out while it floods instead of once it stops.
TEST(WebSocketServerConcurrency, AFloodOfTinyFramesOnOneConnectionLeavesOthersTheIoThread) {
    std::atomic<long> received{0};
    WebSocketServer server(test::loopbackServerOptions());
    server.setSessionHandler([&received](WebSocketSession& session) {
        // The test's clients read only what they wait for.
        session.setHeartbeatTimings(10min, 10min);
        session.setOnMessage([&received](const std::vector<std::uint8_t>&, bool) {
            // A little work per message, so that the sender stays ahead of the server.
            const auto busyUntil = std::chrono::steady_clock::now() + 200ns;
            while (std::chrono::steady_clock::now() < busyUntil) {
            }
            ++received;
        });
    });
    server.start();
    auto flooder = test::openRawWebSocket(server.getPort());
    auto other = test::openRawWebSocket(server.getPort());

    constexpr int pings = 15;
    std::vector<double> quiet;
    for (int i = 0; i < pings; ++i) {
        quiet.push_back(pingRoundTrip(*other));
    }
    std::sort(quiet.begin(), quiet.end());

    // A masked one-byte text frame is 7 bytes.
    std::vector<std::uint8_t> flood;
    const std::vector<std::uint8_t> tiny = test::maskedFrame(0x81, "x");
    while (flood.size() < 1 << 20) {
        flood.insert(flood.end(), tiny.begin(), tiny.end());
    }
    const std::vector<std::uint8_t> ping = test::maskedFrame(0x89, "f");
    flood.insert(flood.end(), ping.begin(), ping.end());
    std::atomic<bool> flooding{true};
    std::atomic<bool> floodEnded{false};
    // The flooding socket is written only here and read only by the test's thread.
    // It gives up only once the server has taken nothing for a while: a slow machine's server
    // takes longer to read the frames the test waits for.
    std::thread sender([&] {
        long seen = received;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (flooding && std::chrono::steady_clock::now() < deadline && flooder->send(flood)) {
            if (const long now = received; now != seen) {
                seen = now;
                deadline = std::chrono::steady_clock::now() + 30s;
            }
        }
        floodEnded = true;
    });
    // Long enough for the flooded socket's buffers to grow.
    while (received < 1000000 && !floodEnded) {
        std::this_thread::sleep_for(1ms);
    }
    double slowest = 0.0;
    for (int i = 0; i < pings; ++i) {
        slowest = std::max(slowest, pingRoundTrip(*other));
    }
    EXPECT_EQ(test::readServerFrame(*flooder, 30s), test::unmaskedFrame(0x8A, "f"));
    EXPECT_FALSE(floodEnded) << "the flooding connection's Pong came only once it stopped";
    flooding = false;
    sender.join();
    // A turn on the io thread is about a millisecond; the bound leaves room for a busy machine.
    EXPECT_LT(slowest, std::max(100 * quiet[pings / 2], 500000.0))
        << "quiet Ping " << quiet[pings / 2] << " us";
    server.stop();
}

} // namespace
} // namespace tessaron::websocket
