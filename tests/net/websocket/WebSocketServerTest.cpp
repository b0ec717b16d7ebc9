/*
 * Tests WebSocketServer end to end over real loopback sockets: the opening handshake, frame
 * handling, protocol and limit errors, plain HTTP routes with whole, streamed and chunked bodies,
 * timeouts, stop, broadcast, heartbeat, TLS and descriptor exhaustion. The fixture builds a server
 * and hooks its sessions into a journal whose entries read like "open:/path", "text:...",
 * "binary:...", "close" and "error:...". It also captures the network logger, so tests can check
 * log lines and wait until every session is released. Most tests speak raw bytes through
 * RawTcpClient, masking client frames and reading server frames with the support helpers, so
 * status lines and frame bytes are compared exactly. A few use a Node-based WsTestClient as an
 * independent client, including over TLS. Tests that need routes, validators or handlers install
 * them before calling start().
 */
#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/RawTcpClient.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"
#include "support/TestCertificate.h"
#include "support/WsTestClient.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;
using test::RawTcpClient;

// Each test gets a fresh fixture, so the journal, the captured log and the server never carry over
// from one test to the next.
class WebSocketServerTest : public ::testing::Test {
protected:
    // Creates the server from the options, lets recordSessions add the journal callbacks (echoing
    // messages back when echo is true, then applying configure to each session), and only then
    // starts it, so no session can open before its callbacks are set.
    void start(WebSocketServerOptions options = test::loopbackServerOptions(), bool echo = true,
               std::function<void(WebSocketSession&)> configure = {}) {
        server = std::make_unique<WebSocketServer>(options);
        test::recordSessions(*server, journal, echo, std::move(configure));
        server->start();
    }
    // The port comes from the server rather than the options; loopbackServerOptions may ask for an
    // ephemeral port, as the GT 0 check in the first test suggests.
    int port() const { return server->getPort(); }
    // A new connection is still served.
    void expectServing() {
        // A plain GET to an unrouted path must come back as 404, which proves the accept loop and
        // the HTTP path still work after whatever the test just did.
        RawTcpClient client(port());
        client.send("GET /still-there HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(test::statusLine(client.readToEnd()), "HTTP/1.1 404 Not Found");
    }

    // Declared first: destroyed after the server, whose threads log into it.
    test::CapturingLogDestination networkLog{networkLogger, LogLevel::Trace};
    // Tests compare whole entry lists or counts, so every callback a test does not expect shows up
    // as a failure here.
    test::CallbackJournal journal;
    // Held by unique_ptr so tests can construct it themselves, with routes or validators, and can
    // reset it to force shutdown before checking that sessions were released.
    std::unique_ptr<WebSocketServer> server;
};

TEST_F(WebSocketServerTest, ListensFromConstructionRunsUntilStopAndStopsOnce) {
    // Built directly, without start(), to show the socket is already bound and listening once the
    // constructor returns.
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    EXPECT_TRUE(server->isRunning());
    EXPECT_GT(server->getPort(), 0);
    // Binding the same host and port a second time must fail with a system_error from the OS bind,
    // which proves the first server really holds the port.
    EXPECT_THROW(WebSocketServer("127.0.0.1", server->getPort()), std::system_error);

    server->start();
    expectServing();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    // A second stop must be harmless.
    server->stop();
    server->start();  // a stopped server does not start again
    EXPECT_FALSE(server->isRunning());
    // After stop the listening socket is gone, so connecting is refused and RawTcpClient reports
    // that as runtime_error.
    EXPECT_THROW(RawTcpClient{server->getPort()}, std::runtime_error);
}

TEST_F(WebSocketServerTest, ListensOnlyOnItsBindHost) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.host = "127.0.0.2";
    start(options);
    EXPECT_THROW(RawTcpClient{port()}, std::runtime_error);  // 127.0.0.1
    // curl reaches the other address, and -w %{http_code} prints only the status, so "404" proves
    // the request was served on 127.0.0.2.
    const test::CommandResult result = test::runCommand(
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.2:" + std::to_string(port()) + "/"});
    EXPECT_EQ(result.standardOutput, "404");

    // An address of no interface here.
    EXPECT_THROW(WebSocketServer("192.0.2.1", 0), std::system_error);
}

// Checks the Sec-WebSocket-Accept value byte for byte and checks that sessions are indexed by the
// order in which they were accepted.
TEST_F(WebSocketServerTest, AnswersTheOpeningHandshakeExactlyAndNumbersSessionsInAcceptOrder) {
    start();
    struct Case {
        std::string key;
        std::string accept;
    };
    // The first key is the example of RFC 6455.
    const std::vector<Case> cases{{"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
                                  {"x3JJHMbDL1EzLkh9GBhXDw==", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="}};
    std::vector<std::unique_ptr<RawTcpClient>> clients;
    // Clients connect and finish their handshakes one after another, so session 0 is the first
    // key's connection and session 1 the second's.
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<RawTcpClient>(port()));
        clients.back()->send(test::upgradeRequest("/chat", c.key));
        // The whole response head is compared, so any extra header (a Date, a protocol) or a
        // change in header order fails the test.
        EXPECT_EQ(clients.back()->readUntil("\r\n\r\n"),
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + c.accept + "\r\n\r\n");
    }
    // Waits for two opens before looking up sessions; otherwise getSession could run before the
    // server has registered the second one.
    ASSERT_TRUE(journal.waitFor("open:/chat", 2));
    ASSERT_NE(server->getSession(0), nullptr);
    ASSERT_NE(server->getSession(1), nullptr);
    // The session id is the request path here, "/chat".
    EXPECT_EQ(server->getSession(0)->getId(), "/chat");
    // With two sessions, index 2 is past the end and must give nullptr rather than throw.
    EXPECT_EQ(server->getSession(2), nullptr);
}

// A browser's speculative connection sends nothing: closed by the browser or by the request
// timeout, it is no fault, logged once at info level and reported to no callback.
TEST_F(WebSocketServerTest, APeerThatSendsNoRequestIsLoggedOnceAtInfoLevelAndLeavesTheTable) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    // A short request timeout lets the "timed out" case finish in well under a second.
    options.requestTimeout = 300ms;
    start(options);
    struct Case {
        const char* name;
        bool leaves;
        const char* logged;
    };
    // leaves=true means the client closes first; leaves=false means the client stays silent until
    // the server's timeout closes it. Each case names the info message it must produce.
    for (const Case& c : {Case{"closed by the peer", true, "Connection closed without a request"},
                          Case{"timed out", false, "No request in time, closing the connection"}}) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the counts below see only this connection's log lines.
        networkLog.clear();
        RawTcpClient client(port());
        if (c.leaves) {
            client.close();
        } else {
            EXPECT_TRUE(client.waitForClose());
        }
        // Polls for up to 500 × 20 ms = 10 s for the expected line, because the server logs it on
        // its own thread after the socket event.
        for (int i = 0; i < 500 && !networkLog.contains(c.logged); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
        std::vector<std::string> faults;
        std::size_t told = 0;
        // Entries at Warning or at any level ordered before it are faults. The expected message
        // must appear exactly once at Info, so both a duplicate and a fault-level report fail the
        // case.
        for (const auto& [level, message] : networkLog.entries()) {
            if (level <= LogLevel::Warning) {
                faults.push_back(message);
            }
            told += level == LogLevel::Info && message.find(c.logged) != std::string::npos ? 1 : 0;
        }
        EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
        EXPECT_EQ(told, 1u);
    }
    // Neither case reaches any session callback: no open, close or error was journaled.
    EXPECT_TRUE(journal.entries().empty());
}

TEST_F(WebSocketServerTest, HandlesFramesAsTheyComeIncludingOneSentWithTheUpgradeRequest) {
    // The configure hook replaces the default message callback so the test can also send a Ping,
    // which needs the concrete WebSocketServerSession type.
    start(test::loopbackServerOptions(), true, [this](WebSocketSession& session) {
        auto* serverSession = dynamic_cast<WebSocketServerSession*>(&session);
        ASSERT_NE(serverSession, nullptr);
        session.setOnMessage([this, serverSession](const std::vector<std::uint8_t>& message, bool isText) {
            const std::string text(message.begin(), message.end());
            journal.add((isText ? "text:" : "binary:") + text);
            // Echoes with maxFragmentSize, so each reply checked below is expected as one
            // unfragmented frame.
            serverSession->send(message, isText, maxFragmentSize);
            if (text == "ping me") {
                // 126 bytes is one over the 125-byte control-frame limit; the test expects this
                // Ping to go out anyway, ahead of the echo, and a log line about its size.
                serverSession->sendPing(std::vector<std::uint8_t>(126, 'p'));
            }
        });
    });
    RawTcpClient client(port());
    // The first byte is the FIN bit 0x80 plus the opcode: 0x81 is a final Text frame, 0x82 Binary,
    // 0x88 Close, 0x89 Ping, 0x8A Pong, and 0x00/0x01 without 0x80 are non-final.
    const auto early = test::maskedFrame(0x81, "early");
    // The frame rides in the same send as the upgrade request, so the server must keep the bytes
    // that follow the request head and parse them as frame data once the handshake is done.
    client.send(test::upgradeRequest("/") + std::string(early.begin(), early.end()));
    EXPECT_EQ(test::statusLine(client.readUntil("\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(test::readServerFrame(client), test::unmaskedFrame(0x81, "early"));

    // 125 bytes is the largest control payload, so this Ping is valid and its Pong must echo the
    // payload unchanged.
    const std::string longestPing(125, 'x');
    client.send(test::maskedFrame(0x89, longestPing));
    EXPECT_EQ(test::readServerFrame(client), test::unmaskedFrame(0x8A, longestPing));

    client.send(test::maskedFrame(0x01, "Hel"));  // Text without FIN
    client.send(test::maskedFrame(0x80, "lo"));    // final Continuation
    // "Hel" plus "lo" must be delivered once, as the single message "Hello", not as two.
    EXPECT_EQ(test::readServerFrame(client), test::unmaskedFrame(0x81, "Hello"));
    client.send(test::maskedFrame(0x82, ""));
    // An empty Binary frame from the server is just two bytes: 0x82 and a length byte of 0, with
    // no mask.
    EXPECT_EQ(test::readServerFrame(client), std::string("\x82\x00", 2));

    // The Ping goes ahead of the echo, which has not left yet.
    client.send(test::maskedFrame(0x81, "ping me"));
    EXPECT_EQ(test::readServerFrame(client), test::unmaskedFrame(0x89, std::string(126, 'p')));
    EXPECT_EQ(test::readServerFrame(client), test::unmaskedFrame(0x81, "ping me"));
    EXPECT_TRUE(networkLog.contains("[WebSocketServer] Ping payload size exceeds 125 bytes"));

    // Answered with its status code alone.
    client.send(test::maskedFrame(0x88, "\x03\xE8" "bye"));
    // The reply Close carries only the two-byte status code; the peer's "bye" reason is not echoed
    // back.
    EXPECT_EQ(test::readServerFrame(client), test::unmaskedFrame(0x88, "\x03\xE8"));
    EXPECT_TRUE(client.waitForClose());
    ASSERT_TRUE(journal.waitFor("close"));
    // "close" is journaled exactly once and last, and the empty Binary message appears as
    // "binary:" with nothing after it.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"open:/", "text:early", "text:Hello", "binary:",
                                                           "text:ping me", "close"}));
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

// Replies to frames that arrive together leave together; these are more than the sockets hold
// while the client reads them one at a time, more slowly than the server writes, so writes stop
// partway through a frame and resume once the client reads. Each reply keeps its place and its
// bytes. The client sends from a thread of its own: one that read nothing until all was sent
// would be a peer that does not read, which the server stops reading (and in the end drops).
TEST_F(WebSocketServerTest, RepliesToFramesThatArriveTogetherKeepTheirOrderPastAFullSocket) {
    start();
    auto client = test::openRawWebSocket(port());
    // 160 frames of about 60 KB each is roughly 9.6 MB of replies, far more than two socket
    // buffers hold, so the server's writes must stop partway and resume.
    constexpr int count = 160;
    std::vector<std::string> payloads;
    std::string burst;
    for (int i = 0; i < count; ++i) {
        // Under 64 KiB: the frame helpers write 16-bit lengths.
        payloads.push_back(std::string(60000 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26)));
        const auto frame = test::maskedFrame(0x82, payloads.back());
        burst.append(frame.begin(), frame.end());
    }
    std::atomic<bool> sent{false};
    // send blocks once the socket buffers fill, which is why it runs on its own thread while this
    // thread reads the replies.
    std::thread sender([&] { sent = client->send(burst); });
    // A failed check ends the sender's send before it is joined.
    struct Joined {
        test::RawTcpClient& client;
        std::thread& thread;
        // If an ASSERT below returns early, shutting down the client's sending side unblocks the
        // sender so join cannot hang; a thread destroyed while still joinable would call
        // std::terminate.
        ~Joined() {
            if (thread.joinable()) {
                client.shutdownSending();
                thread.join();
            }
        }
    } joinSender{*client, sender};
    for (int i = 0; i < count; ++i) {
        // ASSERT stops at the first bad reply, since every reply after a wrong one would fail too.
        ASSERT_EQ(test::readServerFrame(*client), test::unmaskedFrame(0x82, payloads[static_cast<std::size_t>(i)]))
            << "reply " << i;
    }
    // After this join the guard's destructor finds the thread not joinable and does nothing.
    sender.join();
    EXPECT_TRUE(sent);
}

TEST_F(WebSocketServerTest, APeerBreakingTheFramingLosesOnlyItsOwnConnection) {
    start();
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool thenClose;
        // What the owner is told, once.
        std::string told;
    };
    const std::vector<Case> cases{
        // A peer that leaves, even inside a frame, has closed the connection: no fault of the server's.
        {"header, then gone before the payload", {0x81, 0x85}, true, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = test::openRawWebSocket(port());
        client->send(c.bytes);
        if (c.thenClose) {
            client->close();
        } else {
            EXPECT_TRUE(client->waitForClose());
        }
        // Exactly one report per connection: a read cut short by the close must not add an error
        // as well.
        EXPECT_TRUE(journal.waitFor(c.told));
        EXPECT_EQ(journal.count(c.told), 1u);
        // Confirms that this one connection's failure did not stop the server from accepting new
        // connections.
        expectServing();
    }
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

// Concatenates frames in order so that several can go out in one send and arrive together.
std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::uint8_t> bytes;
    for (const auto& frame : frames) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// Turns text into bytes for cases whose frame is built as a std::string.
std::vector<std::uint8_t> payloadBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST_F(WebSocketServerTest, APeerBreakingTheProtocolOrALimitGetsACloseWithTheReasonsCodeAndLosesItsConnection) {
    start();
    using test::maskedFrame;
    // Close codes are sent big-endian: 0x03EA is 1002, 0x03EF is 1007, 0x03F1 is 1009.
    const std::string protocolError("\x03\xEA", 2);  // 1002
    const std::string invalidData("\x03\xEF", 2);    // 1007
    const std::string tooBig("\x03\xF1", 2);         // 1009
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        // What the server sends back to fine (the echo of messages that were fine), sent first:
        // a Close goes ahead of the replies that have not left.
        std::string firstReply;
        std::string closePayload;
        std::string error;
        // Optional valid bytes sent before the bad ones, to show that a good message is still
        // echoed before the error on the same connection.
        std::vector<std::uint8_t> fine = {};
    };
    // Every case opens a fresh upgraded connection, sends its bytes, and expects a Close with the
    // matching code, the connection closed, and the error text journaled.
    const std::vector<Case> cases{
        {"a Text frame inside a fragmented message", joined({maskedFrame(0x01, "a"), maskedFrame(0x81, "b")}), "",
         protocolError, "New message before the fragmented one ended"},
        {"a non-final Binary frame inside a fragmented message",
         joined({maskedFrame(0x02, "a"), maskedFrame(0x02, "b"), maskedFrame(0x80, "c")}), "", protocolError,
         "New message before the fragmented one ended"},
        {"a final Continuation with no message", maskedFrame(0x80, "x"), "", protocolError,
         "Continuation without a message"},
        {"a non-final Continuation with no message", maskedFrame(0x00, "x"), "", protocolError,
         "Continuation without a message"},
        {"RSV1 on a data frame", maskedFrame(0xC1, "x"), "", protocolError, "Reserved bits set"},
        {"RSV3 on a Ping", maskedFrame(0x99, ""), "", protocolError, "Reserved bits set"},
        {"an unmasked frame", payloadBytes(test::unmaskedFrame(0x81, "hi")), "", protocolError,
         "Unmasked frame from a client"},
        {"reserved data opcode 3", maskedFrame(0x83, "q"), "", protocolError, "Reserved opcode"},
        {"reserved control opcode 11", maskedFrame(0x8B, ""), "", protocolError, "Reserved opcode"},
        {"a fragmented Ping", maskedFrame(0x09, ""), "", protocolError, "Fragmented control frame"},
        {"a Ping of 126 bytes", maskedFrame(0x89, std::string(126, 'p')), "", protocolError,
         "Control frame over 125 bytes"},
        {"text that is not UTF-8", maskedFrame(0x81, "\xC3\x28"), "", invalidData, "Text that is not UTF-8"},
        {"a character split across fragments is fine, a broken one is not",
         joined({maskedFrame(0x01, "ok\xE2\x82"), maskedFrame(0x80, "")}), test::unmaskedFrame(0x81, "\xC3\xA9"),
         invalidData, "Text that is not UTF-8", joined({maskedFrame(0x01, "\xC3"), maskedFrame(0x80, "\xA9")})},
        {"a Close with a one-byte body", maskedFrame(0x88, "\x03"), "", protocolError,
         "Close frame with a one-byte body"},
        {"a Close with code 1005", maskedFrame(0x88, "\x03\xED"), "", protocolError, "Invalid close code"},
        {"a Close with code 999", maskedFrame(0x88, "\x03\xE7"), "", protocolError, "Invalid close code"},
        {"a Close whose reason is not UTF-8", maskedFrame(0x88, "\x03\xE8\xFF"), "", invalidData,
         "Close reason that is not UTF-8"},
        {"a frame declaring 2^63 bytes", {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "", tooBig,
         "Frame too large"},
    };
    // Several cases share an error text, so counts are kept per text and the journal must hold
    // exactly that many reports so far.
    std::map<std::string, std::size_t> errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t times = ++errors["error:" + c.error];
        auto client = test::openRawWebSocket(port());
        if (!c.fine.empty()) {
            // "\xC3" and "\xA9" split across two fragments form one valid character, echoed as the
            // single Text frame firstReply; only after that are the bad bytes sent.
            client->send(c.fine);
            EXPECT_EQ(test::readServerFrame(*client), c.firstReply);
        }
        client->send(c.bytes);
        EXPECT_EQ(test::readServerFrame(*client), test::unmaskedFrame(0x88, c.closePayload));
        EXPECT_TRUE(client->waitForClose());
        EXPECT_TRUE(journal.waitFor("error:" + c.error, times));
        EXPECT_EQ(journal.count("error:" + c.error), times);
        // A protocol error is reported through the error callback only, never also as a close.
        EXPECT_EQ(journal.count("close"), 0u);
        expectServing();
    }
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

TEST_F(WebSocketServerTest, RefusesUpgradesWithoutAValidKeyOrVersionAndRequestsWithoutAVersion) {
    start();
    // Every case ends its head with a blank line except where the test says otherwise; version13
    // is added separately so cases can leave it out or change it.
    const std::string head = "GET /chat HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::string version13 = "Sec-WebSocket-Version: 13\r\n";
    struct Case {
        std::string name;
        std::string request;
        std::string statusLine;
    };
    // The key must be base64 for exactly 16 bytes: padding missing, 4 or 18 bytes, or a character
    // outside the alphabet each give 400, while a wrong or missing version gives 426.
    const std::vector<Case> cases{
        {"no key", head + version13 + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a key without padding", head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ\r\n" + version13 + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a key of 4 bytes", head + "Sec-WebSocket-Key: AAAAAA==\r\n" + version13 + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a key of 18 bytes", head + "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAAA\r\n" + version13 + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a key outside the alphabet", head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j-Q==\r\n" + version13 + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"version 99", head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 99\r\n\r\n",
         "HTTP/1.1 426 Upgrade Required"},
        {"no version", head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", "HTTP/1.1 426 Upgrade Required"},
        {"an upgrade without an HTTP version",
         "GET /chat\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
             version13 + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a plain request without an HTTP version", "GET /chat\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a valid upgrade", test::upgradeRequest("/chat"), "HTTP/1.1 101 Switching Protocols"},
        {"a valid upgrade whose values carry spaces and tabs around them",
         "GET /chat HTTP/1.1\r\nHost: localhost \r\nUpgrade:\twebsocket \r\nConnection: Upgrade\t\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ== \r\nSec-WebSocket-Version:13 \t\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawTcpClient client(port());
        client.send(c.request);
        const std::string response = client.readUntil("\r\n\r\n");
        EXPECT_EQ(test::statusLine(response), c.statusLine);
        // The Sec-WebSocket-Version: 13 header must appear in the 426 response and in no other
        // response.
        EXPECT_EQ(response.find("Sec-WebSocket-Version: 13\r\n") != std::string::npos,
                  c.statusLine == "HTTP/1.1 426 Upgrade Required");
    }
    // Only the two valid upgrades open sessions; the one with spaces and tabs around values shows
    // that header values are trimmed.
    ASSERT_TRUE(journal.waitFor("open:/chat", 2));
    EXPECT_EQ(journal.count("open:/chat"), 2u);
}

TEST_F(WebSocketServerTest, ValidatorsRefuseUpgradesWithTheirResponse) {
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    test::recordSessions(*server, journal);
    // Only /rpc and /origin pass the path check; any other upgrade path is answered as not found.
    server->setPathValidator([](const std::string& path) { return path == "/rpc" || path == "/origin"; });
    // Returning false refuses the upgrade with the refusal the validator filled in; the test adds
    // Vary to show the server keeps headers set here.
    server->setUpgradeValidator([](const http::HttpRequest& request, http::HttpResponse& refusal) {
        if (request.getHeader("Origin") != "http://evil.example") {
            return true;
        }
        refusal.headers["Vary"] = "Origin";
        return false;
    });
    server->start();

    struct Case {
        std::string request;
        std::string response;
    };
    std::string withOrigin = test::upgradeRequest("/origin");
    // size() - 2 is just before the final "\r\n", so the Origin line becomes the last header of
    // the head.
    withOrigin.insert(withOrigin.size() - 2, "Origin: http://evil.example\r\n");
    const std::vector<Case> cases{
        {test::upgradeRequest("/other"),
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n404 Not Found"},
        // A refusal says that the connection ends, and when (the date is set aside below).
        {withOrigin, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Type: text/plain\r\nVary: Origin\r\n"
                     "Content-Length: 13\r\n\r\n403 Forbidden"},
    };
    for (const Case& c : cases) {
        RawTcpClient client(port());
        client.send(c.request);
        // withoutDate strips the Date header so the rest of the refusal can be compared exactly;
        // readToEnd shows that the server closes after refusing.
        EXPECT_EQ(test::withoutDate(client.readToEnd()), c.response);
    }
    // Both allowed paths must upgrade; the evil Origin goes only on the refused request above.
    const auto rpc = test::openRawWebSocket(port(), "/rpc");
    const auto origin = test::openRawWebSocket(port(), "/origin");
    EXPECT_TRUE(journal.waitFor("open:/origin"));
    // Exactly these two opens are recorded, in connect order; the refused requests created no
    // session.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"open:/rpc", "open:/origin"}));
}

TEST_F(WebSocketServerTest, AnswersOnePlainRequestPerConnectionThroughTheRoutes) {
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->addRoute(http::HttpMethod::POST, "/echo", [](const http::HttpRequest& request, http::HttpResponse& response,
                                                         const http::RouteParams&) {
        response.body = request.body;
    });
    server->start();

    RawTcpClient unrouted(port());
    // Two requests in one send, but the expected output is a single 404: one request per
    // connection, and the server closes after answering it.
    unrouted.send("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(test::withoutDate(unrouted.readToEnd()),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n404 Not Found");

    const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
    RawTcpClient together(port());
    // Bytes past Content-Length are ignored; only 10 bytes reach the route and come back in the
    // body.
    together.send(head + "0123456789 and bytes beyond the body");
    EXPECT_EQ(test::withoutDate(together.readToEnd()), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");

    RawTcpClient later(port());
    later.send(head + "0123");
    // The pause lets the server see a partial body, so the rest must be appended across reads
    // before the route runs.
    std::this_thread::sleep_for(100ms);
    later.send("456789");
    EXPECT_EQ(test::withoutDate(later.readToEnd()), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
}

TEST_F(WebSocketServerTest, AClientWaitingToSendItsBodyGetsContinueOrTheFinalAnswerAtOnce) {
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->addRoute(
        http::HttpMethod::POST, "/echo",
        [](const http::HttpRequest& request, http::HttpResponse& response, const http::RouteParams&) {
            response.body = request.body;
        },
        [](const http::HttpRequest& head, http::HttpResponse& refusal, const http::RouteParams&) {
            // The second handler checks the head before any body is read; any Content-Length over
            // 10 is refused with 413.
            if (head.contentLength <= 10) {
                return true;
            }
            refusal = http::makePlainError(413, "Payload Too Large");
            return false;
        });
    server->start();
    const std::string echoed = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";

    // The interim answer comes before the body is sent, then the route's answer.
    for (const std::string expectation : {"100-continue", "100-Continue"}) {
        RawTcpClient client(port());
        client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\nExpect: " + expectation + "\r\n\r\n");
        EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
        client.send("0123456789");
        EXPECT_EQ(test::withoutDate(client.readToEnd()), echoed);
    }
    // A body that would not be read is never asked for: the final answer comes at once.
    for (const auto& [path, length, status] : {std::tuple{"/nowhere", "10", "HTTP/1.1 404 Not Found"},
                                               std::tuple{"/echo", "11", "HTTP/1.1 413 Payload Too Large"}}) {
        SCOPED_TRACE(path);
        RawTcpClient client(port());
        client.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
                    "\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(test::statusLine(client.readToEnd()), status);
    }
    // A body sent without waiting meets the same check from the head and never reaches the route.
    RawTcpClient eager(port());
    // Without Expect, the whole body is sent with the head, but the head check still answers 413
    // and the route's handler never runs.
    eager.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\n0123456789A");
    EXPECT_EQ(test::statusLine(eager.readToEnd()), "HTTP/1.1 413 Payload Too Large");
    // An HTTP/1.0 client's expectation is ignored.
    RawTcpClient older(port());
    // The Expect header is ignored for HTTP/1.0, so no 100 Continue comes first and the body sent
    // with the head is echoed.
    older.send("POST /echo HTTP/1.0\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n0123456789");
    EXPECT_EQ(test::withoutDate(older.readToEnd()), echoed);
}

TEST_F(WebSocketServerTest, ReadsBodiesUpToFiftyMebibytesWholeAndStreamsLongerOnesInChunks) {
    struct Delivery {
        std::vector<std::size_t> chunkSizes;
        std::vector<bool> lastFlags;
        std::size_t wholeBodySize = 0;
    };
    // Shared so that the route and the chunk callbacks it installs can all write to the same
    // record that the test reads.
    auto delivery = std::make_shared<Delivery>();
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->addRoute(http::HttpMethod::POST, "/upload", [delivery](const http::HttpRequest& request,
                                                                   http::HttpResponse& response,
                                                                   const http::RouteParams&) {
        delivery->wholeBodySize = request.body.size();
        // Bodies within maxWholeBodySize arrive whole in request.body and use the ordinary
        // response; larger ones get streaming callbacks.
        if (request.contentLength <= maxWholeBodySize) {
            return;
        }
        request.onBodyChunk = [delivery](const std::vector<std::uint8_t>& chunk, bool isLast) {
            delivery->chunkSizes.push_back(chunk.size());
            delivery->lastFlags.push_back(isLast);
            return true;
        };
        // sendResponse is copied into the completion callback so the answer can be sent after the
        // route returns, once the last chunk has arrived.
        const auto sendResponse = request.sendResponse;
        request.onBodyComplete = [sendResponse](bool success, const std::string& error) {
            sendResponse(http::makeOkResponse(success ? "complete" : error, "text/plain"));
        };
        // With onBodyComplete set, this response is not what the client gets; the answer sent from
        // the completion callback is, which ends in "complete".
        response = http::makeOkResponse("never sent", "text/plain");
    });
    server->start();

    // The two sizes sit on either side of the limit: one arrives whole, the other one byte over
    // goes down the chunked path.
    for (const std::uint64_t size : {maxWholeBodySize, maxWholeBodySize + 1}) {
        SCOPED_TRACE(size);
        *delivery = Delivery{};
        RawTcpClient client(port());
        // The first 1000 bytes come with the head; the rest once the server has handled it.
        client.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                    std::string(1000, 'a'));
        // The wait lets the server run the route with only the first 1000 bytes read, so in the
        // streamed case the first chunk is exactly 1000 bytes.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(client.send(std::string(size - 1000, 'b')));
        const std::string response = client.readToEnd(60s);
        if (size <= maxWholeBodySize) {
            EXPECT_EQ(test::statusLine(response), "HTTP/1.1 200 OK");
            EXPECT_EQ(delivery->wholeBodySize, size);
            EXPECT_TRUE(delivery->chunkSizes.empty());
            continue;
        }
        EXPECT_EQ(response.substr(response.size() - 8), "complete");
        // A streamed request leaves request.body empty, so the size the route saw is 0.
        EXPECT_EQ(delivery->wholeBodySize, 0u);
        ASSERT_GE(delivery->chunkSizes.size(), 8u);
        EXPECT_EQ(delivery->chunkSizes.front(), 1000u);
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < delivery->chunkSizes.size(); ++i) {
            EXPECT_LE(delivery->chunkSizes[i], bodyChunkSize);
            // Only the last chunk has isLast set, and the chunk sizes add up to the
            // Content-Length.
            EXPECT_EQ(delivery->lastFlags[i], i + 1 == delivery->chunkSizes.size());
            total += delivery->chunkSizes[i];
        }
        EXPECT_EQ(total, size);
    }
    // Destroying the server before the release check makes it wait for every connection's session.
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

TEST_F(WebSocketServerTest, AStreamedUploadAbortedByItsHandlerGetsNoFurtherChunkAndItsLateAnswer) {
    auto chunks = std::make_shared<int>(0);
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->addRoute(http::HttpMethod::POST, "/upload", [chunks](const http::HttpRequest& request,
                                                                 http::HttpResponse&, const http::RouteParams&) {
        // Returning false from the first chunk callback aborts the upload, so no later chunk is
        // delivered and *chunks stays at 1.
        request.onBodyChunk = [chunks](const std::vector<std::uint8_t>&, bool) {
            ++*chunks;
            return false;
        };
        const auto sendResponse = request.sendResponse;
        request.onBodyComplete = [sendResponse](bool success, const std::string& error) {
            // The error given to onBodyComplete becomes the reason phrase of the 400, which is why
            // the status line ends in "Upload aborted by handler".
            sendResponse(http::makePlainError(400, success ? "Unexpected" : error));
        };
    });
    server->start();
    RawTcpClient client(port());
    // Only 100000 of the declared 60000000 bytes are sent; the answer must come without the rest.
    client.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000000\r\n\r\n" + std::string(100000, 'a'));
    EXPECT_EQ(test::statusLine(client.readUntil("\r\n\r\n")), "HTTP/1.1 400 Upload aborted by handler");
    EXPECT_EQ(*chunks, 1);
    client.close();
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

TEST_F(WebSocketServerTest, AStreamingResponseGoesOutInChunksAndSkipsEmptyOnes) {
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->addRoute(http::HttpMethod::GET, "/stream", [](const http::HttpRequest&, http::HttpResponse& response,
                                                          const http::RouteParams&) {
        response.headers["Transfer-Encoding"] = "chunked";
        auto calls = std::make_shared<int>(0);
        response.bodyProducer = [calls](std::vector<std::uint8_t>& chunk) {
            // Call 0 yields an empty chunk with more to come, call 1 yields "ab", and any later
            // call ends the body.
            switch ((*calls)++) {
            case 0:
                return true;  // nothing yet, more to come
            case 1:
                chunk = {'a', 'b'};
                return true;
            default:
                return false;
            }
        };
    });
    server->start();
    RawTcpClient client(port());
    client.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The empty chunk is skipped, since "0\r\n\r\n" would end the body early; "ab" goes out as
    // "2\r\nab\r\n", then the terminator.
    EXPECT_EQ(test::withoutDate(client.readToEnd()), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n");
}

TEST_F(WebSocketServerTest, RefusesMalformedAndOversizedRequestHeadsAndKeepsServing) {
    start();
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    // Each line is 53 bytes plus its number: 400 lines with 1090 digits in all come to 22290
    // bytes, above 16 KiB.
    const std::string manyHeaders = [] {
        std::string lines;
        for (int i = 0; i < 400; ++i) {
            lines += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
        }
        return lines;
    }();
    const std::vector<Case> cases{
        {"Content-Length that is not a number", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"Content-Length above 64 bits", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a 100 KB request target", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        {"a 9 KB request target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"a 9 KB upgrade target", test::upgradeRequest("/" + std::string(9000, 'a')), "HTTP/1.1 414 URI Too Long"},
        {"a head over 16 KiB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + manyHeaders + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a head over 16 KiB that never ends", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + manyHeaders,
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawTcpClient client(port());
        client.send(c.request);
        EXPECT_EQ(test::statusLine(client.readToEnd()), c.status);
        expectServing();
    }
    // Refused heads reach no session callback.
    EXPECT_EQ(journal.entries(), std::vector<std::string>{});
}

TEST_F(WebSocketServerTest, ExceptionsFromHandlersAndCallbacksEndOnlyTheirConnection) {
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->setSessionHandler([this](WebSocketSession& session) {
        // Every message makes the callback throw; the test expects an "Internal error" report and
        // the connection closed.
        session.setOnMessage([](const std::vector<std::uint8_t>&, bool) { throw std::runtime_error("owner fault"); });
        session.setOnError([this](const std::string& error) { journal.add("error:" + error); });
    });
    server->addRoute(http::HttpMethod::GET, "/throw", [](const http::HttpRequest&, http::HttpResponse&,
                                                         const http::RouteParams&) {
        throw std::runtime_error("handler fault");
    });
    server->start();

    RawTcpClient plain(port());
    plain.send("GET /throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // A route that throws gets no response at all: the connection just closes.
    EXPECT_EQ(plain.readToEnd(), "");
    auto socket = test::openRawWebSocket(port());
    socket->send(test::maskedFrame(0x81, "boom"));
    EXPECT_TRUE(socket->waitForClose());
    // The test waits until the journal holds two such reports.
    EXPECT_TRUE(journal.waitFor("error:Internal error", 2));
    // The exception's own text goes to the log, while the error callback gets only the generic
    // text.
    EXPECT_TRUE(networkLog.contains("owner fault"));
    expectServing();
}

TEST_F(WebSocketServerTest, ClosesAConnectionThatDoesNotSendItsHeadInTime) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.requestTimeout = 300ms;
    start(options);
    RawTcpClient slow(port());
    // A head cut off in mid-header, left unfinished until the 300 ms timeout.
    slow.send("GET / HTTP/1.1\r\nHost: exa");
    expectServing();
    EXPECT_TRUE(slow.waitForClose());
    // The timeout is reported to the session's error callback as a handshake error.
    EXPECT_TRUE(journal.waitFor("error:Handshake error"));

    // An upgraded connection is past the timeout.
    auto open = test::openRawWebSocket(port());
    // Twice the request timeout; the connection is still echoed, so the timer must no longer apply
    // once the upgrade is done.
    std::this_thread::sleep_for(600ms);
    open->send(test::maskedFrame(0x81, "still open"));
    EXPECT_EQ(test::readServerFrame(*open), test::unmaskedFrame(0x81, "still open"));
}

TEST_F(WebSocketServerTest, StopSendsEveryWebSocketACloseForGoingAwayAndEndsEveryConnection) {
    start();
    auto first = test::openRawWebSocket(port());
    auto second = test::openRawWebSocket(port());
    RawTcpClient plain(port());
    // No blank line follows the headers, so this connection stays a plain one waiting for its head
    // and opens no session.
    plain.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_TRUE(journal.waitFor("open:/", 2));

    server->stop();
    EXPECT_FALSE(server->isRunning());
    for (auto* client : {first.get(), second.get()}) {
        // Each upgraded session gets a Close with code 1001 before its socket is closed.
        EXPECT_EQ(test::readServerFrame(*client), test::unmaskedFrame(0x88, "\x03\xE9"));  // 1001
        EXPECT_TRUE(client->waitForClose());
    }
    // The plain connection is closed without any response.
    EXPECT_EQ(plain.readToEnd(), "");
    server->stop();
    server.reset();
    // The 1 s bound asks for every session to be released soon after reset.
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog, 1s));
}

TEST_F(WebSocketServerTest, BroadcastReachesEachUpgradedSessionOnceAndNoPlainConnection) {
    // Echo is off, so the only frames a socket can receive are the broadcasts.
    start(test::loopbackServerOptions(), false);
    // Sent before any session exists, so it reaches no one; the checks below would catch it if it
    // were queued and delivered later.
    server->broadcast({'n', 'o', 'b', 'o', 'd', 'y'}, true);
    std::vector<std::unique_ptr<RawTcpClient>> sockets;
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(test::openRawWebSocket(port()));
    }
    RawTcpClient plain(port());
    plain.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_TRUE(journal.waitFor("open:/", 3));

    server->broadcast({'h', 'i'}, true);
    for (auto& socket : sockets) {
        EXPECT_EQ(test::readServerFrame(*socket), test::unmaskedFrame(0x81, "hi"));
        // A second read that times out empty shows each socket got "hi" once and never "nobody".
        EXPECT_EQ(test::readServerFrame(*socket, 200ms), "");
    }
    // The plain connection, whose head is unfinished, receives nothing from broadcast.
    EXPECT_EQ(plain.read(1, 200ms), "");
}

TEST_F(WebSocketServerTest, AHeartbeatTimeoutClosesTheConnectionAndReleasesTheSession) {
    start(test::loopbackServerOptions(), true,
          [](WebSocketSession& session) { session.setHeartbeatTimings(20ms, 20ms); });
    auto silent = test::openRawWebSocket(port());
    // "\x89\x00" is a final Ping with an empty payload, the server's heartbeat probe.
    EXPECT_EQ(silent->read(2), std::string("\x89\x00", 2));
    EXPECT_TRUE(silent->waitForClose());
    EXPECT_TRUE(networkLog.contains("[WebSocketServerSession] Heartbeat timeout, closing connection."));
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
    // Told once: the read that the close cut short is no error of its own.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"open:/", "close"}));
}

TEST_F(WebSocketServerTest, EchoesAClientWeDidNotWriteAndEndsWithItsCloseHandshake) {
    TESSARON_REQUIRE_NODE();
    start();
    test::WsTestClient client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(port()) + "/echo");
    ASSERT_EQ(client.nextEvent()["event"], "open");
    client.sendText("hello");
    EXPECT_EQ(client.nextEventOf("message"), (nlohmann::json{{"event", "message"}, {"isText", true}, {"data", "hello"}}));
    client.sendBinary({0, 1, 2, 255});
    // Binary data comes back base64-encoded in the client's event, so the four bytes sent appear
    // as that string.
    EXPECT_EQ(client.nextEventOf("message"), (nlohmann::json{{"event", "message"}, {"isText", false}, {"data", "AAEC/w=="}}));
    client.close();
    EXPECT_EQ(client.nextEventOf("close")["event"], "close");
    ASSERT_TRUE(journal.waitFor("close"));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"open:/echo", "text:hello",
                                                           std::string("binary:\0\1\2\xFF", 11), "close"}));
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

TEST_F(WebSocketServerTest, ASessionHandlerThatSetsNoCallbacksLeavesHarmlessDefaults) {
    TESSARON_REQUIRE_NODE();
    // No session handler and no recordSessions: every session keeps the default callbacks.
    server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
    server->start();
    test::WsTestClient client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(port()) + "/");
    ASSERT_EQ(client.nextEvent()["event"], "open");
    client.sendText("anyone?");
    client.sendBinary({1, 2, 3});
    client.close();
    EXPECT_EQ(client.nextEventOf("close")["event"], "close");
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
    // Messages and a close that nothing handles must produce no error line in the log.
    EXPECT_FALSE(networkLog.contains("Error:"));
}

TEST_F(WebSocketServerTest, ServesTlsWithTheGivenCertificateToAClientThatTrustsIt) {
    TESSARON_REQUIRE_NODE();
    const test::TestCertificate certificate;
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.certificateChainFile = certificate.certificateFile();
    options.privateKeyFile = certificate.privateKeyFile();
    start(options);

    // The client trusts the test certificate file, so the handshake succeeds only if the server
    // presents that certificate.
    test::WsTestClient client(*test::findNode(), "wss://localhost:" + std::to_string(port()) + "/secure",
                              certificate.certificateFile());
    ASSERT_EQ(client.nextEvent()["event"], "open");
    client.sendText("over TLS");
    EXPECT_EQ(client.nextEventOf("message")["data"], "over TLS");

    // A peer that does not speak TLS loses only its own connection.
    RawTcpClient plain(port());
    // Cleartext HTTP on the TLS port fails the TLS handshake; only this connection is dropped,
    // with an error report.
    plain.send(test::upgradeRequest("/"));
    EXPECT_TRUE(plain.waitForClose());
    EXPECT_TRUE(journal.waitFor("error:SSL handshake failed"));
    // The TLS session opened earlier keeps working after the failed plain one.
    client.sendText("still here");
    EXPECT_EQ(client.nextEventOf("message")["data"], "still here");

    client.close();
    EXPECT_EQ(client.nextEventOf("close")["event"], "close");
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

TEST_F(WebSocketServerTest, AConnectionThatFindsNoDescriptorIsClosedAtOnceAndLoggedOncePerBurst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Skipped under sanitizers because their runtimes open descriptors, which breaks the exact
    // exhaustion set up below.
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own (their memory checks open pipes)";
#endif
    start();
    const auto countLogged = [&](const std::string& text) {
        std::size_t count = 0;
        for (const auto& message : networkLog.messages()) {
            count += message.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    };
    for (int burst = 1; burst <= 2; ++burst) {
        SCOPED_TRACE(burst);
        test::RawTcpClient client;
        // Leave the process no descriptor: every accept fails with "Too many open files". Holes
        // below the highest descriptor are filled, so that the server's reserve lies below the
        // limit wherever it is.
        int highest = 0;
        // Finds the highest descriptor open in the process.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        std::vector<int> fillers;
        // dup fills the lowest free slot, so looping fills every hole below highest; the first dup
        // that returns above highest is closed again, leaving 0..highest all in use.
        for (int filler = ::dup(0); filler >= 0; filler = ::dup(0)) {
            if (filler > highest) {
                ::close(filler);
                break;
            }
            fillers.push_back(filler);
        }
        const int lowestFree = highest + 1;
        rlimit original{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
        rlimit exhausted = original;
        // A soft limit of highest + 1 leaves no descriptor free, so the server's next accept fails
        // with too many open files.
        exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
        client.connect(port());
        // The server frees its reserve descriptor to take the connection and close it: the peer
        // learns at once instead of waiting in the backlog, and the loop goes on (without
        // spinning: every 100 ms).
        const bool closedAtOnce = client.waitForClose(5s);
        // Past the server's refusals of this try, so that the next connection meets an accept
        // with descriptors.
        std::this_thread::sleep_for(200ms);
        // The limit is restored before any EXPECT, so a failure cannot leave the process without
        // descriptors for the rest of the run.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
        EXPECT_TRUE(closedAtOnce);
        // Frees the filler descriptors so the next connection can be accepted.
        for (const int filler : fillers) {
            ::close(filler);
        }

        // The next connection is served once descriptors are available again.
        RawTcpClient next(port());
        next.send(test::upgradeRequest("/"));
        EXPECT_EQ(test::statusLine(next.readUntil("\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
        // The log is never cleared between bursts, so after burst n there must be exactly n accept
        // errors and n recoveries: one each per burst, however many accepts failed.
        EXPECT_EQ(countLogged("[WebSocketServer] Accept error: "), static_cast<std::size_t>(burst));
        EXPECT_EQ(countLogged("[WebSocketServer] Accepting again after "), static_cast<std::size_t>(burst));
        next.close();
        EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
    }
}

TEST_F(WebSocketServerTest, AnUnreadableCertificateFailsConstruction) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.certificateChainFile = "/nonexistent/certificate.pem";
    options.privateKeyFile = "/nonexistent/key.pem";
    // Certificate files that cannot be read make the constructor throw, so no server object exists
    // to start.
    EXPECT_THROW(WebSocketServer{options}, std::system_error);
}

} // namespace
} // namespace tessaron::websocket
