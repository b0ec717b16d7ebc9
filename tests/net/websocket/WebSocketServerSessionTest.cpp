#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/PythonWebsockets.h"
#include "support/RawTcpClient.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/http/HttpMethod.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/OutgoingFrames.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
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
    void start(bool echo = true, std::function<void(WebSocketSession&)> configure = {}) {
        WebSocketServerOptions options = test::loopbackServerOptions();
        options.drainTimeout = drainTimeout;
        options.bodyTimeout = messageWindow;
        server = std::make_unique<WebSocketServer>(options);
        test::recordSessions(*server, journal, echo, std::move(configure));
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

    // "/whole" answers size bytes in one body, "/chunked" as many in chunks of 1 MiB.
    void addResponseRoutes(std::size_t size) {
        server->addRoute(http::HttpMethod::GET, "/whole", [size](const http::HttpRequest&, http::HttpResponse& response,
                                                               const http::RouteParams&) {
            response.body.assign(size, 'w');
        });
        server->addRoute(http::HttpMethod::GET, "/chunked", [size](const http::HttpRequest&, http::HttpResponse& response,
                                                                 const http::RouteParams&) {
            response.headers["Transfer-Encoding"] = "chunked";
            response.bodyProducer = [left = size](std::vector<std::uint8_t>& chunk) mutable {
                chunk.assign(std::min(left, std::size_t{1} << 20), 'c');
                left -= chunk.size();
                return left > 0;
            };
        });
    }

    std::chrono::milliseconds drainTimeout{600};
    std::chrono::milliseconds messageWindow{30000};
    test::CallbackJournal journal;
    std::unique_ptr<WebSocketServer> server;
};

std::string bytesOf(const std::vector<std::uint8_t>& frame) {
    return std::string(frame.begin(), frame.end());
}

// Text messages (each echoed), with an unsolicited Pong that keeps the heartbeat content: the
// server stops reading the peer that does not read, holds at most about the high-water mark for
// it and resets it once nothing more is taken, while a peer that sends the same and reads is
// served throughout.
TEST_F(WebSocketServerSessionTest, APeerThatDoesNotReadIsReadNoFurtherAndResetOnceItTakesNothing) {
    const std::string pong = bytesOf(test::maskedFrame(0x8A, ""));
    {
        const std::string unit = bytesOf(test::maskedFrame(0x81, std::string(100, 'm'))) + pong;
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

// Pings from a peer that reads nothing queue one Pong at most, each replacing the last that has
// not left (only the latest Ping need be answered): reading them holds no more for the peer than
// reading any other control frame, however long it goes on.
TEST_F(WebSocketServerSessionTest, APeerThatPingsWithoutReadingHasOnePongWaitingAtMost) {
    start();
    std::string burst;
    while (burst.size() < 65536) {
        burst += bytesOf(test::maskedFrame(0x89, "abc"));
    }
    auto stalls = test::openRawWebSocket(server->getPort());
    std::size_t mostQueued = 0;
    for (int i = 0; i < 20; ++i) {
        stalls->sendWithoutReading(burst, 100ms);
        mostQueued = std::max(mostQueued, queuedBytes(1));
    }
    // One being written, one waiting.
    EXPECT_LE(mostQueued, 2 * (5 + OutgoingFrames::frameOverhead));
    // Every Ping was read: the Close behind them is answered.
    stalls->send(test::maskedFrame(0x88, ""));
    EXPECT_TRUE(journal.waitFor("close"));
    server->stop();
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

    // Notifications only, none read: the one that finds maxQueuedBytes of them waiting ends it. The
    // system's buffers on both sides take some first: after the fast reading above, up to some
    // 10 MB.
    for (std::size_t i = 0; i < 8 * unasked && !networkLog.contains("does not read"); ++i) {
        session->send(message, false, maxFragmentSize);
        EXPECT_LE(session->getQueuedBytes(), maxQueuedBytes + 2 * message.size());
    }
    EXPECT_TRUE(networkLog.contains("does not read"));
    EXPECT_TRUE(client->waitForClose());
    server.stop();
}

// An HTTP response (whole or chunked) to a client that does not read is given up after the drain
// timeout, with one warning.
TEST_F(WebSocketServerSessionTest, AnHttpResponseThatIsNotReadIsGivenUp) {
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    start();
    addResponseRoutes(std::size_t{32} << 20);
    for (const std::string path : {"/whole", "/chunked"}) {
        SCOPED_TRACE(path);
        networkLog.clear();
        RawTcpClient client(server->getPort());
        client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const auto sent = std::chrono::steady_clock::now();
        while (!client.ended() && std::chrono::steady_clock::now() - sent < 30 * drainTimeout) {
            client.sendWithoutReading("x", 50ms);
        }
        EXPECT_TRUE(client.ended());
        const auto warnings = networkLog.messages();
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [](const std::string& line) { return line.find("took nothing") != std::string::npos; }),
                  1)
            << warnings.size();
    }
    server->stop();
}

// Readers on a slow link (a small receive buffer read at a steady pace) of a whole HTTP response,
// a chunked one and a WebSocket echo of a large message, all at once: the server's send buffer
// wakes its writer only once about a third of it has drained, which takes each of them longer than
// the drain timeout, yet each takes bytes all along and gets everything.
TEST_F(WebSocketServerSessionTest, SlowReadersAreServedToTheEnd) {
    constexpr std::size_t size = std::size_t{4} << 20;
    constexpr std::size_t pace = 1000000;
    start();
    addResponseRoutes(size);
    struct Reader {
        std::string what;
        std::size_t expected = 0;
        std::size_t received = 0;
    };
    std::vector<Reader> readers{{"/whole", size}, {"/chunked", size}, {"echo", 2 + 10 + size}};
    std::vector<std::thread> threads;
    for (Reader& reader : readers) {
        // Each reads as soon as its request is out: the others' requests take time.
        threads.emplace_back([&reader, port = server->getPort()] {
            RawTcpClient client;
            client.limitReceiveBuffer(16384);
            client.connect(port);
            if (reader.what != "echo") {
                client.send("GET " + reader.what + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
                reader.received = client.readPaced(SIZE_MAX, pace, 60s);
                return;
            }
            client.send(test::upgradeRequest("/"));
            EXPECT_EQ(test::statusLine(client.readUntil("\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
            // The Pong answers the heartbeat's first Ping, which comes ahead of the echo.
            client.send(bytesOf(test::maskedFrame(0x82, std::string(size, 'e'))) + bytesOf(test::maskedFrame(0x8A, "")));
            reader.received = client.readPaced(reader.expected, pace, 60s);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const Reader& reader : readers) {
        EXPECT_GE(reader.received, reader.expected) << reader.what;
    }
    server->stop();
}

// A reader that paces itself in bursts (as curl --limit-rate does: what its buffers hold at once,
// then nothing until its average has caught up) pauses longer than the drain timeout, yet each
// burst has shown it reads: it gets everything, unwarned.
TEST_F(WebSocketServerSessionTest, AReaderThatPacesItselfInBurstsIsServedToTheEnd) {
    constexpr std::size_t size = std::size_t{16} << 20;
    constexpr std::size_t burst = std::size_t{4} << 20;
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    start();
    addResponseRoutes(size);
    RawTcpClient client;
    // Small, so that a pause takes nothing once the buffers are full.
    client.limitReceiveBuffer(65536);
    client.connect(server->getPort());
    client.send("GET /whole HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::size_t received = 0;
    while (received < size && !client.ended()) {
        received += client.read(burst, 5s).size();
        std::this_thread::sleep_for(drainTimeout * 2);
    }
    received += client.readToEnd(5s).size();
    EXPECT_GE(received, size);
    EXPECT_FALSE(networkLog.contains("took nothing"));
    server->stop();
}

// A peer that reads steadily answers the heartbeat's Pings late, as each waits behind the MiB of a
// message ahead of it: it stays connected. The message is larger than maxQueuedBytes, so a Ping
// queued behind it would have the connection reset. One that neither reads nor answers is closed by
// the heartbeat (the drain timeout here is too long to close it first).
TEST_F(WebSocketServerSessionTest, TheHeartbeatSparesAPeerThatTakesItsBytesAndClosesOneThatDoesNot) {
    constexpr std::size_t size = maxQueuedBytes + (std::size_t{1} << 20);
    // The heartbeat's timings are a few times a busy machine's pauses, and the message lasts about
    // three times as long as two missed Pongs take to close a connection.
    constexpr std::size_t pace = 1000000;
    drainTimeout = 60s;
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    // Each text message asks for a binary one of the size it names.
    start(false, [](WebSocketSession& session) {
        session.setHeartbeatTimings(1s, 1s);
        session.setOnMessage([&session](const std::vector<std::uint8_t>& message, bool) {
            session.send(std::vector<std::uint8_t>(std::stoul(std::string(message.begin(), message.end())), 'm'),
                         false, maxFragmentSize);
        });
    });

    auto reads = test::openRawWebSocket(server->getPort());
    reads->send(test::maskedFrame(0x81, std::to_string(size)));
    EXPECT_EQ(test::readFramePacedAnsweringPings(*reads, pace), size);
    reads->send(test::maskedFrame(0x81, "12"));
    EXPECT_EQ(test::readFramePacedAnsweringPings(*reads, pace), 12u);
    EXPECT_EQ(journal.count("close"), 0u);
    EXPECT_FALSE(networkLog.contains("Heartbeat timeout, closing connection."));
    reads->send(test::maskedFrame(0x88, ""));
    ASSERT_TRUE(journal.waitFor("close"));

    auto stalls = test::openRawWebSocket(server->getPort());
    stalls->send(test::maskedFrame(0x81, std::to_string(size)));
    EXPECT_TRUE(journal.waitFor("close", 2, 30s));
    EXPECT_TRUE(networkLog.contains("Heartbeat timeout, closing connection."));
    EXPECT_FALSE(networkLog.contains("took nothing"));
    server->stop();
}

// A peer inside one long frame cannot send a Pong before the frame ends: the bytes it sends answer
// the heartbeat's Pings, and its message arrives. One that falls silent, inside a frame or between
// frames, is still closed after two missed Pongs (the message window here is too long to close it
// first). The frame takes four seconds at 100 KB/s, where two missed Pongs close a peer in three.
TEST_F(WebSocketServerSessionTest, APeerSendingOneLongFrameIsAliveAndOneThatFallsSilentIsClosed) {
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    start(true, [](WebSocketSession& session) { session.setHeartbeatTimings(1s, 1s); });
    const std::string message(400000, 'l');
    const std::string frame = bytesOf(test::maskedFrame(0x82, message));

    auto stops = test::openRawWebSocket(server->getPort());
    ASSERT_TRUE(stops->send(frame.substr(0, frame.size() / 2)));
    auto sends = test::openRawWebSocket(server->getPort());
    EXPECT_EQ(sends->sendPaced(frame, 100000), frame.size());
    EXPECT_TRUE(journal.waitFor("binary:" + message));
    EXPECT_TRUE(stops->waitForClose(20s));
    EXPECT_FALSE(sends->ended());

    // Now silent, between frames.
    EXPECT_TRUE(sends->waitForClose(20s));
    EXPECT_TRUE(networkLog.contains("Heartbeat timeout, closing connection."));
    EXPECT_FALSE(networkLog.contains("A message stopped arriving"));
    server->stop();
}

// An owner that holds reading (as the control server does while a connection's commands wait)
// with a message already come behind the one handled: the peer's end or reset still ends the
// connection at once, though nothing is read from it or written to it, long before the heartbeat
// could find it; and the message it sent before it went is handed over first, for an owner that
// keeps what a departed peer asked for.
TEST_F(WebSocketServerSessionTest, APeerThatGoesWhileItIsNotReadIsSeenToGoAfterWhatItSent) {
    start(false, [this](WebSocketSession& session) {
        session.setHeartbeatTimings(60s, 60s);
        auto& serverSession = dynamic_cast<WebSocketServerSession&>(session);
        session.setOnMessage([this, &serverSession](const std::vector<std::uint8_t>& message, bool) {
            serverSession.holdReading();
            journal.add("held:" + std::string(message.begin(), message.end()));
        });
    });
    const std::string messages = bytesOf(test::maskedFrame(0x81, "first")) + bytesOf(test::maskedFrame(0x81, "next"));
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "end");
        const std::size_t round = reset ? 2 : 1;
        auto peer = test::openRawWebSocket(server->getPort());
        ASSERT_TRUE(peer->send(messages));
        ASSERT_TRUE(journal.waitFor("held:first", round));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(journal.count("held:next"), round - 1);
        if (reset) {
            peer->reset();
        } else {
            peer->close();
        }
        EXPECT_TRUE(journal.waitFor("close", round, 5s));
        const std::vector<std::string> entries = journal.entries();
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[entries.size() - 2], "held:next");
        EXPECT_EQ(entries.back(), "close");
    }
    EXPECT_EQ(journal.count("error:Read error"), 0u);
}

// Sessions whose owner holds reading from their eighth message on, as the control server does
// while a connection's commands wait for its command thread, until released; every message is
// echoed.
struct HeldAtTheEighthMessage {
    void install(WebSocketSession& session) {
        auto& serverSession = dynamic_cast<WebSocketServerSession&>(session);
        auto count = std::make_shared<int>(0);
        session.setOnMessage([this, &serverSession, count](const std::vector<std::uint8_t>& message, bool isText) {
            serverSession.send(message, isText, maxFragmentSize);
            if (++*count == 8) {
                std::lock_guard<std::mutex> lock(mutex);
                held.push_back(serverSession.weak_from_this());
                serverSession.holdReading();
            }
        });
    }
    std::size_t heldCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& weak : held) {
            if (const auto session = std::dynamic_pointer_cast<WebSocketServerSession>(weak.lock())) {
                session->releaseReading();
            }
        }
        held.clear();
    }

    std::mutex mutex;
    std::vector<std::weak_ptr<WebSocketSession>> held;
};

// Clients that pipeline their messages while their owner holds reading for several heartbeat
// timeouts: the Pongs of one that answers Pings wait behind its messages, unread by the server's
// choice, so it stays, and every reply comes; its own keepalive's Pings are answered meanwhile
// when they come within the read buffer's look ahead (200 messages), and beyond it (2,000) the
// server still excuses its Pongs. A client that answers no Ping is closed all the same: during
// the hold when the server has seen all it sent, or once reading resumes.
TEST_F(WebSocketServerSessionTest, PipelinedMessagesWaitingForTheOwnerKeepAPeerThatAnswersPingsAlive) {
    TESSARON_REQUIRE_PYTHON_WEBSOCKETS();
    constexpr auto interval = 300ms;
    constexpr auto hold = 3s;
    HeldAtTheEighthMessage owner;
    start(false, [&owner, interval](WebSocketSession& session) {
        session.setHeartbeatTimings(interval, interval);
        owner.install(session);
    });
    struct Case {
        int messages;
        // The Python client's own keepalive ("none": off).
        std::string pingInterval;
        std::string pingTimeout;
        // The silent peer is closed before the hold ends (else after).
        bool silentClosedDuringHold;
    };
    const std::vector<Case> cases{{200, "0.2", "1.0", true}, {2000, "none", "none", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.messages) + " messages");
        std::string frames;
        for (int i = 0; i < c.messages; ++i) {
            frames += bytesOf(test::maskedFrame(0x81, ("message " + std::to_string(i)).append(56, '.')));
        }
        auto silent = test::openRawWebSocket(server->getPort());
        ASSERT_TRUE(silent->send(frames));
        test::CommandResult answering;
        std::thread client([&] {
            answering = test::runCommand({test::pythonWithWebsockets(), test::pythonClientScript("pipeline.py"),
                                          "ws://127.0.0.1:" + std::to_string(server->getPort()) + "/",
                                          std::to_string(c.messages), c.pingInterval, c.pingTimeout});
        });
        ASSERT_TRUE(test::waitUntil([&] { return owner.heldCount() == 2; }, 20s));
        const auto heldSince = std::chrono::steady_clock::now();
        // Reads and drops what comes, answering nothing.
        const bool silentClosed = silent->waitForClose(hold);
        if (const auto left = hold - (std::chrono::steady_clock::now() - heldSince); left > 0ms) {
            std::this_thread::sleep_for(left);
        }
        EXPECT_EQ(silentClosed, c.silentClosedDuringHold);
        owner.release();
        client.join();
        ASSERT_EQ(answering.exitCode, 0);
        const auto outcome = nlohmann::json::parse(answering.standardOutput);
        EXPECT_EQ(outcome.value("received", 0), c.messages) << outcome;
        EXPECT_FALSE(outcome.contains("error")) << outcome;
        EXPECT_TRUE(silent->waitForClose(20s));
    }
}

// Sends the bytes one at a time, every 100 ms, until the server ends the connection or the time
// runs out: true when it ended it.
bool tricklesUntilClosed(RawTcpClient& client, const std::string& bytes, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (std::size_t at = 0; std::chrono::steady_clock::now() < end; at = (at + 1) % bytes.size()) {
        client.send(bytes.substr(at, 1));
        if (client.waitForClose(100ms)) {
            return true;
        }
    }
    return false;
}

// A message that brings a little now and then, after a fast start or between fragments, is given up
// within two windows: a byte does not push the deadline back. A message sent at 50 KB/s arrives.
TEST_F(WebSocketServerSessionTest, AMessageTrickledAfterAFastStartIsGivenUpAndASlowOneArrives) {
    messageWindow = 500ms;
    start();
    const std::string declared = bytesOf(test::maskedFrame(0x82, std::string(1 << 20, 'f')));
    const std::string firstFragment = bytesOf(test::maskedFrame(0x02, std::string(256 << 10, 'f')));
    const std::string oneByteFragment = bytesOf(test::maskedFrame(0x00, "b"));
    struct Case {
        const char* name;
        std::string fastStart;
        std::string trickle;
    };
    const std::vector<Case> cases{
        {"one frame", declared.substr(0, 512 << 10), declared.substr(512 << 10)},
        {"fragments", firstFragment, oneByteFragment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = test::openRawWebSocket(server->getPort());
        ASSERT_TRUE(client->send(c.fastStart));
        EXPECT_TRUE(tricklesUntilClosed(*client, c.trickle, 10s));
    }

    auto honest = test::openRawWebSocket(server->getPort());
    const std::string message(200000, 'h');
    const std::string frame = bytesOf(test::maskedFrame(0x82, message));
    for (std::size_t at = 0; at < frame.size(); at += 5000) {
        ASSERT_TRUE(honest->send(frame.substr(at, 5000)));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(journal.waitFor("binary:" + message));
    EXPECT_FALSE(honest->ended());
}

} // namespace
} // namespace tessaron::websocket
