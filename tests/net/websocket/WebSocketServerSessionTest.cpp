#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/http/HttpMethod.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;
using test::RawTcpClient;

// How much a session may hold for a peer that reads nothing: the high-water mark, then the replies
// to the frames handled in the turn that crossed it.
constexpr std::size_t queueBound = 2 * queueHighWaterMark;

// A peer that reads nothing, against a server whose drain timeout is short.
class WebSocketServerSessionTest : public ::testing::Test {
protected:
    void start(bool echo = true) {
        WebSocketServerOptions options = test::loopbackServerOptions();
        options.drainTimeout = drainTimeout;
        server = std::make_unique<WebSocketServer>(options);
        test::recordSessions(*server, journal, echo);
        server->start();
    }
    std::size_t queuedBytes(std::uint32_t sessionId) const {
        const auto session = std::dynamic_pointer_cast<WebSocketServerSession>(server->getSession(sessionId));
        return session ? session->getQueuedBytes() : 0;
    }
    // A peer that reads everything it is sent, on a thread of its own, while the test lasts.
    std::unique_ptr<RawTcpClient> readingPeer(std::atomic<bool>& reading, std::thread& reader) {
        auto peer = test::openRawWebSocket(server->getPort());
        reader = std::thread([&reading, &peer = *peer] {
            while (reading) {
                peer.read(65536, 20ms);
            }
        });
        return peer;
    }

    const std::chrono::milliseconds drainTimeout{600};
    test::CallbackJournal journal;
    std::unique_ptr<WebSocketServer> server;
};

std::string bytesOf(const std::vector<std::uint8_t>& frame) {
    return std::string(frame.begin(), frame.end());
}

// Pings (each answered with a Pong) or text messages (each echoed), with an unsolicited Pong that
// keeps the heartbeat content: the server stops reading the peer that does not read, holds at most
// about the high-water mark for it and resets it once nothing more is taken, while a peer that sends
// the same and reads is served throughout.
TEST_F(WebSocketServerSessionTest, APeerThatDoesNotReadIsReadNoFurtherAndResetOnceItTakesNothing) {
    const std::string pong = bytesOf(test::maskedFrame(0x8A, ""));
    for (const std::string& unit : {bytesOf(test::maskedFrame(0x89, "")) + pong,
                                    bytesOf(test::maskedFrame(0x81, std::string(100, 'm'))) + pong}) {
        SCOPED_TRACE(unit.size());
        start();
        std::string burst;
        while (burst.size() < 65536) {
            burst += unit;
        }
        std::atomic<bool> reading{true};
        std::thread reader;
        auto reads = readingPeer(reading, reader);
        auto stalls = test::openRawWebSocket(server->getPort());

        reads->sendWithoutReading(burst, 1s);
        std::size_t mostQueued = 0;
        for (int i = 0; i < 10 && !stalls->ended(); ++i) {
            stalls->sendWithoutReading(burst, 100ms);
            mostQueued = std::max(mostQueued, queuedBytes(1));
        }
        EXPECT_LE(mostQueued, queueBound);
        const auto stalledSince = std::chrono::steady_clock::now();
        // Generous: a sanitizer build fills the sockets' buffers slowly.
        while (!stalls->ended() && std::chrono::steady_clock::now() - stalledSince < 60s) {
            stalls->sendWithoutReading(burst, 50ms);
            reads->send(pong);
            mostQueued = std::max(mostQueued, queuedBytes(1));
        }
        EXPECT_TRUE(stalls->ended());
        EXPECT_LE(mostQueued, queueBound);

        reads->sendWithoutReading(burst, 200ms);
        EXPECT_FALSE(reads->ended());
        reading = false;
        reader.join();
        server->stop();
    }
}

// A broadcast reaches a client that never reads as it reaches the others (the WebSocket server
// node's case): what waits for it stays under maxQueuedBytes and one message, and it is reset
// while the client that reads keeps receiving.
TEST_F(WebSocketServerSessionTest, ABroadcastToAClientThatNeverReadsStaysBounded) {
    start(false);
    std::atomic<bool> reading{true};
    std::thread reader;
    auto reads = readingPeer(reading, reader);
    auto stalls = test::openRawWebSocket(server->getPort());
    const std::vector<std::uint8_t> message(65536, 0x5a);
    std::size_t mostQueued = 0;
    const auto started = std::chrono::steady_clock::now();
    while (!stalls->ended() && std::chrono::steady_clock::now() - started < 30s) {
        for (int i = 0; i < 16; ++i) {
            server->broadcast(message, false);
        }
        mostQueued = std::max(mostQueued, queuedBytes(1));
        stalls->sendWithoutReading(bytesOf(test::maskedFrame(0x8A, "")), 5ms);
    }
    EXPECT_TRUE(stalls->ended());
    EXPECT_LE(mostQueued, maxQueuedBytes + 2 * message.size());
    EXPECT_FALSE(reads->ended());
    reading = false;
    reader.join();
    server->stop();
}

// Replies are queued however much waits (their bound is the read pause's, or their owner's), and
// what comes unasked counts alone against maxQueuedBytes: a reply far larger than that leaves the
// connection open to notifications, while a client that reads no notifications is still reset.
TEST(WebSocketServerSessionQueueTest, RepliesAreAlwaysQueuedAndOnlyUnaskedMessagesCanOverflow) {
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    WebSocketServerOptions options = test::loopbackServerOptions();
    // The client does not read for a while: only the overflow may end its connection.
    options.drainTimeout = std::chrono::seconds(30);
    WebSocketServer server(options);
    server.start();
    auto client = test::openRawWebSocket(server.getPort());
    const auto session = std::dynamic_pointer_cast<WebSocketServerSession>(server.getSession(0));
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 1000 && !session->isUpgraded(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    const std::vector<std::uint8_t> message(std::size_t{1} << 20, 'q');
    const std::size_t replies = maxQueuedBytes / message.size() + 4;
    const std::size_t unasked = maxQueuedBytes / message.size() - 1;
    for (std::size_t i = 0; i < replies; ++i) {
        session->sendReply(message, false);
    }
    for (std::size_t i = 0; i < unasked; ++i) {
        session->send(message, false, maxFragmentSize);
    }
    EXPECT_GT(session->getQueuedBytes(), maxQueuedBytes);
    const test::PacedReading reading = test::readMessagesAtRate(*client, replies + unasked, 1e9, 20s);
    EXPECT_FALSE(reading.ended);
    EXPECT_EQ(reading.messages.size(), replies + unasked);
    EXPECT_FALSE(networkLog.contains("does not read"));

    // Notifications only, none read: the one that finds maxQueuedBytes of them waiting ends it.
    for (std::size_t i = 0; i < 2 * unasked && !networkLog.contains("does not read"); ++i) {
        session->send(message, false, maxFragmentSize);
        EXPECT_LE(session->getQueuedBytes(), maxQueuedBytes + 2 * message.size());
    }
    EXPECT_TRUE(networkLog.contains("does not read"));
    EXPECT_TRUE(client->waitForClose());
    server.stop();
}

// An HTTP response (whole or chunked) to a client that does not read is given up after the drain
// timeout.
TEST_F(WebSocketServerSessionTest, AnHttpResponseThatIsNotReadIsGivenUp) {
    start();
    server->addRoute(http::HttpMethod::GET, "/whole", [](const http::HttpRequest&, http::HttpResponse& response,
                                                       const http::RouteParams&) {
        response.body.assign(std::size_t{32} << 20, 'w');
    });
    server->addRoute(http::HttpMethod::GET, "/chunked", [](const http::HttpRequest&, http::HttpResponse& response,
                                                         const http::RouteParams&) {
        response.headers["Transfer-Encoding"] = "chunked";
        response.bodyProducer = [](std::vector<std::uint8_t>& chunk) {
            chunk.assign(std::size_t{1} << 20, 'c');
            return true;
        };
    });
    for (const std::string path : {"/whole", "/chunked"}) {
        SCOPED_TRACE(path);
        RawTcpClient client(server->getPort());
        client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const auto sent = std::chrono::steady_clock::now();
        while (!client.ended() && std::chrono::steady_clock::now() - sent < 30 * drainTimeout) {
            client.sendWithoutReading("x", 50ms);
        }
        EXPECT_TRUE(client.ended());
    }
    server->stop();
}

} // namespace
} // namespace tessaron::websocket
