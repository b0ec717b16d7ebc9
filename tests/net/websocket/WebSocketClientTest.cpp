/*
 * Drives WebSocketClient against a fake server built on a raw TCP listener, so each test writes
 * the handshake response and frames byte for byte and reads back exactly what the client sent.
 * Other tests run the client against the library's own server over TLS. FakeServerConnection
 * connects a client and reads its opening request; a test then either answers the handshake itself
 * or calls open() before exchanging frames. readClientFrame parses and unmasks one client frame,
 * and every client callback lands in a CallbackJournal whose entries the tests compare in order.
 */
#include "support/CallbackJournal.h"
#include "support/ChildProcess.h"
#include "support/RawTcpListener.h"
#include "support/ServerTestSupport.h"
#include "support/TestCertificate.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketClient.h"
#include "tessaron/net/websocket/WebSocketKeys.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::test {
namespace {

using websocket::WebSocketClient;

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Every callback of a client, as journal entries: "open", "close", "text:<message>",
// "binary:<message>", "error:<text>".
WebSocketClient::Callbacks journalCallbacks(CallbackJournal& journal) {
    WebSocketClient::Callbacks callbacks;
    callbacks.onOpen = [&journal] { journal.add("open"); };
    callbacks.onClose = [&journal] { journal.add("close"); };
    // The payload is kept as text in the entry, so expectations compare the exact message bytes,
    // binary ones too.
    callbacks.onMessage = [&journal](const std::vector<std::uint8_t>& message, bool isText) {
        journal.add((isText ? "text:" : "binary:") + std::string(message.begin(), message.end()));
    };
    callbacks.onError = [&journal](const std::string& error) { journal.add("error:" + error); };
    return callbacks;
}

// The default heartbeat interval and Pong timeout of 60000 are far above the 50 to 1000 that the
// heartbeat tests pass, so other tests see no timeout, only the client's Pings.
std::unique_ptr<WebSocketClient> connectTo(const std::string& url, CallbackJournal& journal,
                                           const std::vector<std::string>& subprotocols = {},
                                           std::uint64_t interval = 60000, std::uint64_t pongTimeout = 60000) {
    return std::make_unique<WebSocketClient>(url, subprotocols, interval, pongTimeout, journalCallbacks(journal));
}

// Takes the first "name: " anywhere in the request, case-sensitive, and returns the text up to the
// next CRLF, or to the end if none follows; it is empty when the name is absent. For
// "Sec-WebSocket-Key: k\r\n" the value starts 19 characters after the match.
std::string headerValue(const std::string& request, const std::string& name) {
    const std::size_t start = request.find(name + ": ");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t valueStart = start + name.size() + 2;
    return request.substr(valueStart, request.find("\r\n", valueStart) - valueStart);
}

// A minimal 101 answer whose accept value is derived from the key the client sent; acceptHeader
// lets a case change the header name, as the lower-case case does.
std::string upgradeResponse(const std::string& request, const std::string& acceptHeader = "Sec-WebSocket-Accept") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + acceptHeader + ": " +
           websocket::computeAcceptKey(headerValue(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

// A frame as the client wrote it, unmasked.
struct ClientFrame {
    std::uint8_t firstByte = 0;
    bool masked = false;
    std::string payload;
    // True only when the mask key and every payload byte arrived. A short read, as when the client
    // closed, leaves it false, which tests use to show the client sent nothing more.
    bool complete = false;
};

ClientFrame readClientFrame(RawTcpClient& peer) {
    ClientFrame frame;
    const std::string header = peer.read(2);
    if (header.size() < 2) {
        // Fewer than two bytes means the stream ended; the frame stays all default, with firstByte
        // 0 and complete false.
        return frame;
    }
    frame.firstByte = static_cast<std::uint8_t>(header[0]);
    frame.masked = (static_cast<std::uint8_t>(header[1]) & 0x80) != 0;
    std::uint64_t length = static_cast<std::uint8_t>(header[1]) & 0x7F;
    // Length 126 announces a 16-bit length and 127 a 64-bit one, both big-endian: extended bytes
    // 0x01 0x00 give 256.
    if (length >= 126) {
        const std::string extended = peer.read(length == 126 ? 2 : 8);
        length = 0;
        for (const char byte : extended) {
            length = (length << 8) | static_cast<std::uint8_t>(byte);
        }
    }
    const std::string key = frame.masked ? peer.read(4) : std::string(4, '\0');
    frame.payload = peer.read(static_cast<std::size_t>(length));
    // Byte i is XORed with key byte i % 4, which undoes the client's masking.
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
    }
    frame.complete = key.size() == 4 && frame.payload.size() == length;
    return frame;
}

// The next frame that is not one of the heartbeat's empty Pings (the first goes out on open).
ClientFrame readClientFrameSkippingPings(RawTcpClient& peer) {
    for (;;) {
        ClientFrame frame = readClientFrame(peer);
        // 0x89 is a final Ping. A frame cut short by a closed stream has firstByte 0 and is
        // returned too, so the loop ends when the client hangs up.
        if (frame.firstByte != 0x89 || !frame.payload.empty()) {
            return frame;
        }
    }
}

// A loopback fake server and one client connected to it, its handshake not yet answered.
struct FakeServerConnection {
    RawTcpListener listener;
    CallbackJournal journal;
    // Declared after journal, so it is destroyed first, while its callbacks still hold a reference
    // to journal.
    std::unique_ptr<WebSocketClient> client;
    std::unique_ptr<RawTcpClient> peer;
    std::string request;

    explicit FakeServerConnection(const std::string& path = "/", const std::vector<std::string>& subprotocols = {},
                                  std::uint64_t interval = 60000, std::uint64_t pongTimeout = 60000) {
        client = connectTo("ws://127.0.0.1:" + std::to_string(listener.port()) + path, journal, subprotocols, interval,
                           pongTimeout);
        peer = listener.accept();
        // A null peer means the client never connected; throwing stops the test before peer is
        // dereferenced.
        if (!peer) {
            throw std::runtime_error("the client did not connect");
        }
        // Reads the request through its blank line and answers nothing, so the client stays in its
        // handshake until open() or the test replies.
        request = peer->readUntil("\r\n\r\n");
    }

    // Answers the handshake and waits for onOpen.
    void open(const std::string& followingBytes = "") {
        // followingBytes go out in the same send as the response, so a frame can reach the client
        // together with it.
        peer->send(upgradeResponse(request) + followingBytes);
        ASSERT_TRUE(journal.waitFor("open"));
    }
};

TEST(WebSocketClientTest, SendsTheOpeningHandshakeWithTheHostAloneAndTheTargetWithItsQuery) {
    // The fragment is dropped from the target, the host is sent without the port, and the
    // subprotocols are joined with a comma.
    FakeServerConnection connection("/a?b=1#fragment", {"a", "b"});
    const std::string& request = connection.request;
    EXPECT_EQ(request.substr(0, request.find("Sec-WebSocket-Key")),
              "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n");
    EXPECT_EQ(request.substr(request.find("Sec-WebSocket-Version")),
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: a, b\r\n\r\n");
    // A base64 encoding of 16 bytes is 24 characters long.
    EXPECT_EQ(headerValue(request, "Sec-WebSocket-Key").size(), 24u);

    FakeServerConnection second;
    EXPECT_EQ(second.request.substr(0, second.request.find("\r\n")), "GET / HTTP/1.1");
    EXPECT_EQ(second.request.find("Sec-WebSocket-Protocol"), std::string::npos);
    // Each connection sends its own key.
    EXPECT_NE(headerValue(second.request, "Sec-WebSocket-Key"), headerValue(request, "Sec-WebSocket-Key"));
}

TEST(WebSocketClientTest, ValidatesTheHandshakeResponse) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& request)> response;
        const char* expectedError; // empty: the connection opens
    };
    // About 3000 bytes per line. It is used both to push a header line past the regex limit and to
    // grow a response past maxHandshakeResponseSize.
    const std::string longLine = "X-Filler: " + std::string(3000, 'x') + "\r\n";
    const std::vector<Case> cases = {
        {"status 200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
         "Handshake validation error: Invalid HTTP response or status code: HTTP/1.1 200  OK\r"},
        {"not HTTP", [](const std::string&) { return std::string("SIP/2.0 101 Hi\r\n\r\n"); },
         "Handshake validation error: Invalid HTTP response or status code: SIP/2.0 101  Hi\r"},
        {"accept header name in lower case",
         [](const std::string& request) { return upgradeResponse(request, "sec-websocket-accept"); }, ""},
        {"accept value without a space before it and with spaces and a tab after it",
         [](const std::string& request) {
             // There is no space after the colon and there are trailing spaces and a tab, yet the
             // value is still matched.
             return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept:" +
                    websocket::computeAcceptKey(headerValue(request, "Sec-WebSocket-Key")) + " \t \r\n\r\n";
         },
         ""},
        {"accept value under another header's name",
         [](const std::string& request) {
             // The accept name appears only inside a longer header name, which does not count as
             // the header.
             return "HTTP/1.1 101 Switching Protocols\r\nX-Sec-WebSocket-Accept: " +
                    websocket::computeAcceptKey(headerValue(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
         },
         "Handshake validation error: Missing Sec-WebSocket-Accept in response"},
        {"no accept header",
         [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"); },
         "Handshake validation error: Missing Sec-WebSocket-Accept in response"},
        {"wrong accept value",
         [](const std::string&) {
             // The expected error is compared as a prefix, so the key the client computed, which
             // follows "expected: ", is not checked.
             return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: bm90IHRoZSBrZXk=\r\n\r\n");
         },
         "Handshake validation error: Invalid Sec-WebSocket-Accept: bm90IHRoZSBrZXk= expected: "},
        {"header line over the regex limit is not matched",
         [&longLine](const std::string& request) {
             // A later matching line would replace the right value.
             const std::string response = upgradeResponse(request);
             // Dropping the last two characters removes the final CRLF, so the long line and the
             // extra line join the headers before a new blank line; the case expects the handshake
             // to open.
             return response.substr(0, response.size() - 2) + longLine + "X: Sec-WebSocket-Accept: " +
                    std::string(2100, 'k') + "\r\n\r\n";
         },
         ""},
        {"response over the size limit",
         [&longLine](const std::string&) {
             std::string response = "HTTP/1.1 101 Switching Protocols\r\n";
             // The <= makes the response strictly larger than maxHandshakeResponseSize before its
             // blank line is added.
             while (response.size() <= WebSocketClient::maxHandshakeResponseSize) {
                 response += longLine;
             }
             return response + "\r\n";
         },
         "Handshake response too large"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeServerConnection connection;
        connection.peer->send(testCase.response(connection.request));
        const std::string expected = testCase.expectedError;
        // An empty expectation means the handshake should succeed.
        if (expected.empty()) {
            EXPECT_TRUE(connection.journal.waitFor("open"));
            continue;
        }
        // On failure the client drops the connection and reports the error as its only callback,
        // with no open or close.
        ASSERT_TRUE(connection.peer->waitForClose());
        const auto entries = connection.journal.entries();
        ASSERT_EQ(entries.size(), 1u);
        // 6 is the length of "error:", so only the expected text is compared and anything the
        // message adds after it is ignored.
        EXPECT_EQ(entries[0].substr(0, expected.size() + 6), "error:" + expected);
    }
}

TEST(WebSocketClientTest, MasksEveryFrameAndAnswersPingsWithTheirPayload) {
    FakeServerConnection connection;
    // A frame in the same packet as the response is delivered without waiting for more data.
    connection.open(unmaskedFrame(0x81, "early"));
    EXPECT_TRUE(connection.journal.waitFor("text:early"));

    // With maxFragmentSize, "abc" goes out as one final Text frame, 0x81.
    connection.client->send(bytes("abc"), true, websocket::maxFragmentSize);
    const ClientFrame text = readClientFrameSkippingPings(*connection.peer);
    ASSERT_TRUE(text.complete);
    EXPECT_EQ(text.firstByte, 0x81);
    EXPECT_TRUE(text.masked);
    EXPECT_EQ(text.payload, "abc");

    // 0x89 is a final Ping; the client must answer with a final Pong, 0x8A, carrying the same
    // payload.
    connection.peer->send(unmaskedFrame(0x89, "xy"));
    const ClientFrame pong = readClientFrameSkippingPings(*connection.peer);
    EXPECT_EQ(pong.firstByte, 0x8A);
    EXPECT_TRUE(pong.masked);
    EXPECT_EQ(pong.payload, "xy");

    // Split into fragments of 2 bytes: Binary, then Continuations, each masked.
    connection.client->send(bytes("hello"), false, 2);
    // The FIN bit 0x80 is set only on the last fragment: 0x02 opens a Binary message, 0x00
    // continues it, and 0x80 ends it with the fifth byte.
    const std::vector<std::pair<std::uint8_t, std::string>> expected = {{0x02, "he"}, {0x00, "ll"}, {0x80, "o"}};
    for (const auto& [firstByte, payload] : expected) {
        const ClientFrame fragment = readClientFrameSkippingPings(*connection.peer);
        EXPECT_EQ(fragment.firstByte, firstByte);
        EXPECT_TRUE(fragment.masked);
        EXPECT_EQ(fragment.payload, payload);
    }
}

TEST(WebSocketClientTest, AnswersTheServersCloseWithItsCodeAndReportsOneClose) {
    FakeServerConnection connection;
    connection.open();
    // The payload is close code 1000, big-endian, followed by the reason "bye"; the client's echo
    // carries the code without the reason.
    connection.peer->send(unmaskedFrame(0x88, "\x03\xE8" "bye"));
    const ClientFrame echo = readClientFrameSkippingPings(*connection.peer);
    EXPECT_EQ(echo.firstByte, 0x88);
    EXPECT_TRUE(echo.masked);
    EXPECT_EQ(echo.payload, "\x03\xE8");
    // The client closes the TCP connection after its Close and reports a single close callback.
    EXPECT_TRUE(connection.peer->waitForClose());
    EXPECT_TRUE(connection.journal.waitFor("close"));
    EXPECT_EQ(connection.journal.entries(), (std::vector<std::string>{"open", "close"}));
}

TEST(WebSocketClientTest, ClosingFirstEndsOnTheServersReplyWithoutASecondClose) {
    FakeServerConnection connection;
    connection.open();
    // The client starts the closing handshake with code 1000.
    connection.client->close(bytes("\x03\xE8"));
    const ClientFrame close = readClientFrameSkippingPings(*connection.peer);
    EXPECT_EQ(close.firstByte, 0x88);
    EXPECT_EQ(close.payload, "\x03\xE8");
    connection.peer->send(unmaskedFrame(0x88, "\x03\xE8"));
    EXPECT_TRUE(connection.journal.waitFor("close"));
    // Once the server's reply arrives the client sends no further Close, and the read ends at the
    // closed stream.
    EXPECT_FALSE(readClientFrameSkippingPings(*connection.peer).complete);
    EXPECT_EQ(connection.journal.entries(), (std::vector<std::string>{"open", "close"}));
}

TEST(WebSocketClientTest, AServerBreakingTheProtocolOrALimitGetsACloseWithTheReasonsCodeAndLosesItsConnection) {
    const std::string protocolError("\x03\xEA", 2);  // 1002
    const std::string invalidData("\x03\xEF", 2);    // 1007
    // maskedFrame gives a byte vector, while the cases send strings.
    const auto masked = [](std::uint8_t firstByte, const std::string& payload) {
        const auto frame = maskedFrame(firstByte, payload);
        return std::string(frame.begin(), frame.end());
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string closePayload;
        std::vector<std::string> entries;
    };
    // Each case sends frames a server must not send. 0xA1 sets RSV2 on a Text frame, 0x0A is a
    // Pong without FIN, and "\xF0\x9F" then "\x8E" ends a text message one byte short of a
    // four-byte character. 0x03ED is code 1005, and 0x7F announces a 64-bit length whose top bit
    // is set. The expected Close codes are 1002, 1007, and 1009 for the frame too large.
    const std::vector<Case> cases{
        {"fragments, then a Text frame inside a fragmented message",
         unmaskedFrame(0x01, "frag") + unmaskedFrame(0x80, "mented") + unmaskedFrame(0x01, "a") +
             unmaskedFrame(0x81, "b"),
         protocolError, {"open", "text:fragmented", "error:New message before the fragmented one ended"}},
        {"a Continuation with no message", unmaskedFrame(0x80, "x"), protocolError,
         {"open", "error:Continuation without a message"}},
        {"RSV2", unmaskedFrame(0xA1, "x"), protocolError, {"open", "error:Reserved bits set"}},
        {"a masked frame", masked(0x81, "hi"), protocolError, {"open", "error:Masked frame from a server"}},
        {"reserved opcode 3", unmaskedFrame(0x83, "odd"), protocolError, {"open", "error:Reserved opcode"}},
        {"a fragmented Pong", unmaskedFrame(0x0A, ""), protocolError, {"open", "error:Fragmented control frame"}},
        {"a Close of 126 bytes", unmaskedFrame(0x88, std::string(126, 'c')), protocolError,
         {"open", "error:Control frame over 125 bytes"}},
        {"text that is not UTF-8", unmaskedFrame(0x81, "\xFF"), invalidData, {"open", "error:Text that is not UTF-8"}},
        {"a message ending inside a character", unmaskedFrame(0x01, "\xF0\x9F") + unmaskedFrame(0x80, "\x8E"),
         invalidData, {"open", "error:Text that is not UTF-8"}},
        {"a Close with code 1005", unmaskedFrame(0x88, "\x03\xED"), protocolError, {"open", "error:Invalid close code"}},
        // Binary, FIN, 64-bit length 2^63.
        {"a frame declaring 2^63 bytes", std::string("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10),
         std::string("\x03\xF1", 2), {"open", std::string("error:") + websocket::frameTooLargeError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServerConnection connection;
        connection.open();
        connection.peer->send(c.bytes);
        // Before dropping the connection, the client tells the server why with a masked Close
        // whose payload is only the code.
        const ClientFrame close = readClientFrameSkippingPings(*connection.peer);
        EXPECT_EQ(close.firstByte, 0x88);
        EXPECT_TRUE(close.masked);
        EXPECT_EQ(close.payload, c.closePayload);
        EXPECT_TRUE(connection.peer->waitForClose());
        // Waiting for the last entry first keeps the exact comparison below stable; no close
        // callback follows the error.
        EXPECT_TRUE(connection.journal.waitFor(c.entries.back()));
        EXPECT_EQ(connection.journal.entries(), c.entries);
    }
}

TEST(WebSocketClientTest, ASilentServerTimesTheHeartbeatOut) {
    // Heartbeat interval and Pong timeout are 50 each, and the fake server never answers a Ping.
    FakeServerConnection connection("/", {}, 50, 50);
    connection.open();
    EXPECT_TRUE(connection.journal.waitFor("error:Read error"));
    // The close callback comes before the error.
    EXPECT_EQ(connection.journal.entries(), (std::vector<std::string>{"open", "close", "error:Read error"}));
    // Its Pings were masked and empty.
    const ClientFrame ping = readClientFrame(*connection.peer);
    EXPECT_EQ(ping.firstByte, 0x89);
    EXPECT_TRUE(ping.masked);
    EXPECT_EQ(ping.payload, "");
}

// A server that reads steadily answers the client's Pings late, as each waits behind the MiB of a
// message ahead of it: the connection stays open. One that neither reads nor answers is let go.
TEST(WebSocketClientTest, TheHeartbeatSparesAServerThatTakesItsBytesAndClosesOneThatDoesNot) {
    // 4 << 20 is 4 MiB.
    constexpr std::size_t size = std::size_t{4} << 20;
    const std::vector<std::uint8_t> message(size, 'm');
    FakeServerConnection reads("/", {}, 300, 300);
    reads.open();
    reads.client->send(message, false, websocket::maxFragmentSize);
    // The expected value is the payload size of the data frame read: 4 MiB here, and below 12, the
    // length of "still there?".
    EXPECT_EQ(readFramePacedAnsweringPings(*reads.peer, 2000000), size);
    reads.client->send(bytes("still there?"), true, websocket::maxFragmentSize);
    EXPECT_EQ(readFramePacedAnsweringPings(*reads.peer, 2000000), 12u);
    // No close: the late Pongs kept the connection alive.
    EXPECT_EQ(reads.journal.entries(), std::vector<std::string>{"open"});

    FakeServerConnection stalls("/", {}, 300, 300);
    stalls.open();
    stalls.client->send(message, false, websocket::maxFragmentSize);
    // This peer neither reads nor answers Pings, and the client is expected to close within 10
    // seconds.
    EXPECT_TRUE(stalls.journal.waitFor("close", 1, std::chrono::seconds(10)));
}

// A server inside one long frame cannot send a Pong before the frame ends: the bytes it sends
// answer the client's Pings. One that falls silent, or trickles a byte now and then inside a frame,
// is still let go. The frame takes four seconds at 100 KB/s, where two missed Pongs end a
// connection in three.
TEST(WebSocketClientTest, AServerSendingOneLongFrameIsAliveAndOneThatFallsSilentIsLetGo) {
    const std::string message(400000, 'l');
    const std::string frame = unmaskedFrame(0x82, message);
    FakeServerConnection connection("/", {}, 1000, 1000);
    connection.open();
    FakeServerConnection trickles("/", {}, 1000, 1000);
    trickles.open();
    // Ten seconds' worth at most: the client has gone long before.
    std::size_t trickled = 0;
    // Sends the first 100 bytes of the frame at the trickling pace; trickled counts what got out
    // before the client went.
    std::thread trickling([&] { trickled = trickles.peer->sendPaced(frame.substr(0, 100), 10); });
    // 400000 bytes at 100000 per second take four seconds, longer than two missed Pongs allow, yet
    // every byte must get through.
    EXPECT_EQ(connection.peer->sendPaced(frame, 100000), frame.size());
    EXPECT_TRUE(connection.journal.waitFor("binary:" + message));
    // No close while the frame was arriving.
    EXPECT_EQ(connection.journal.count("close"), 0u);
    // After the frame the peer sends nothing and answers no Ping, so the heartbeat closes the
    // connection.
    EXPECT_TRUE(connection.journal.waitFor("close"));
    trickling.join();
    // Fewer than 100 bytes: the client dropped the trickling connection before the whole prefix
    // went out.
    EXPECT_LT(trickled, 100u);
    EXPECT_EQ(trickles.journal.count("close"), 1u);
}

TEST(WebSocketClientTest, DestroyingAnOpenClientSendsNothingAndCallsNoCallback) {
    FakeServerConnection connection;
    connection.open();
    // Destroying the client closes the TCP connection without a Close frame.
    connection.client.reset();
    EXPECT_FALSE(readClientFrameSkippingPings(*connection.peer).complete);
    EXPECT_TRUE(connection.peer->waitForClose());
    EXPECT_EQ(connection.journal.entries(), std::vector<std::string>{"open"});
}

TEST(WebSocketClientTest, MessagesSentWhileConnectingGoOutAfterTheHandshake) {
    FakeServerConnection connection;
    // Sent before open(), while the client still waits for the handshake response.
    connection.client->send(bytes("first"), true, websocket::maxFragmentSize);
    connection.open();
    EXPECT_EQ(readClientFrameSkippingPings(*connection.peer).payload, "first");
}

TEST(WebSocketClientTest, RefusesUrlsItCannotConnectTo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ftp://127.0.0.1/", "Unsupported URL scheme: ftp"},
        {"//127.0.0.1/", "Unsupported URL scheme: "},
        {"ws://h/#a\nb", "Invalid URL format: ws://h/#a\nb"},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        try {
            // The constructor must throw std::invalid_argument for each URL; reaching the next
            // line fails the case.
            WebSocketClient client(url, {}, 4000, 2000);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST(WebSocketClientTest, AFailedConnectionReportsOnlyAnError) {
    int port = 0;
    {
        RawTcpListener closedAgain;
        port = closedAgain.port();
    }
    CallbackJournal journal;
    auto client = connectTo("ws://127.0.0.1:" + std::to_string(port), journal);
    EXPECT_TRUE(journal.waitFor("error:Connection refused"));
    // Only the error: no open and no close.
    EXPECT_EQ(journal.entries().size(), 1u);
}

// TLS against the library's own server, its throwaway certificate trusted through the TLS
// library's default verify paths.
class WebSocketClientTlsTest : public ::testing::Test {
protected:
    // Points the TLS library's default verify paths at the test certificate before each test,
    // overwriting any value already set.
    void SetUp() override {
        ::setenv("SSL_CERT_FILE", certificate.certificateFile().c_str(), 1);
    }

    std::unique_ptr<websocket::WebSocketServer> startServer(const std::string& host) {
        return startServer(host, certificate);
    }
    // Serves the given certificate from host and records its sessions in serverJournal.
    std::unique_ptr<websocket::WebSocketServer> startServer(const std::string& host, const TestCertificate& served) {
        websocket::WebSocketServerOptions options;
        options.host = host;
        options.certificateChainFile = served.certificateFile();
        options.privateKeyFile = served.privateKeyFile();
        auto server = std::make_unique<websocket::WebSocketServer>(options);
        recordSessions(*server, serverJournal);
        server->start();
        return server;
    }

    // One throwaway certificate per test, served by startServer(host).
    TestCertificate certificate;
    CallbackJournal serverJournal;
};

TEST_F(WebSocketClientTlsTest, ExchangesMessagesOverTlsWhateverTheSchemesCase) {
    auto server = startServer("127.0.0.1");
    // The certificate's name, and its address (checked as an address, with no server name sent).
    for (const std::string origin : {"wss://localhost", "WSS://localhost", "https://localhost", "wss://127.0.0.1"}) {
        SCOPED_TRACE(origin);
        CallbackJournal journal;
        auto client = connectTo(origin + ":" + std::to_string(server->getPort()) + "/secure", journal);
        ASSERT_TRUE(journal.waitFor("open"));
        client->send(bytes("over tls"), true, websocket::maxFragmentSize);
        EXPECT_TRUE(journal.waitFor("text:over tls"));
    }
}

TEST_F(WebSocketClientTlsTest, EchoesLargeMessagesSentBackToBack) {
    // Each message spans many TLS records, and the server writes echoes while the next messages
    // still arrive: reads and writes of both ends overlap on their TLS streams.
    auto server = startServer("127.0.0.1");
    std::vector<std::vector<std::uint8_t>> messages;
    // Six messages of 300000 to 339595 bytes, 7919 apart; byte i of message m is i * 31 + m
    // truncated to 8 bits, so their sizes and contents differ.
    for (std::size_t m = 0; m < 6; ++m) {
        std::vector<std::uint8_t> message(300000 + 7919 * m);
        for (std::size_t i = 0; i < message.size(); ++i) {
            message[i] = static_cast<std::uint8_t>(i * 31 + m);
        }
        messages.push_back(std::move(message));
    }
    CallbackJournal journal;
    std::size_t received = 0;
    WebSocketClient::Callbacks callbacks = journalCallbacks(journal);
    callbacks.onMessage = [&](const std::vector<std::uint8_t>& message, bool) {
        // Echoes must come back in sending order; received < messages.size() guards the index
        // should an extra message arrive.
        journal.add(received < messages.size() && message == messages[received] ? "same" : "different");
        ++received;
    };
    WebSocketClient client("wss://localhost:" + std::to_string(server->getPort()) + "/", {}, 60000, 60000, callbacks);
    ASSERT_TRUE(journal.waitFor("open"));
    for (const auto& message : messages) {
        client.send(message, false, websocket::maxFragmentSize);
    }
    EXPECT_TRUE(journal.waitFor("same", messages.size()));
    EXPECT_EQ(journal.count("different"), 0u);
}

// Each failed check is reported by name, and nothing else follows.
TEST_F(WebSocketClientTlsTest, AFailedHandshakeNamesTheCheckThatFailed) {
    const TestCertificate untrusted;
    const TestCertificate otherName("other.test");
    // Ours uses the library's server, OpenSslTls13Only an openssl s_server limited to TLS 1.3, and
    // HangsUp a raw listener that closes after the client's first bytes.
    enum class Server { Ours, OpenSslTls13Only, HangsUp };
    struct Case {
        std::string name;
        Server server;
        const TestCertificate* served;
        // The certificates the client trusts.
        const TestCertificate* trusted;
        // Where the server listens; the client connects to the URL's host on its port.
        std::string listenHost;
        std::string urlHost;
        std::string error;
    };
    const std::vector<Case> cases{
        {"a certificate nobody here trusts", Server::Ours, &certificate, &untrusted, "127.0.0.1", "localhost",
         "certificate verify failed: self-signed certificate"},
        {"a certificate for another host name", Server::Ours, &otherName, &otherName, "127.0.0.1", "localhost",
         "certificate verify failed: hostname mismatch"},
        // The certificate names 127.0.0.1; 127.0.0.2 reaches the same interface.
        {"a certificate for another address", Server::Ours, &certificate, &certificate, "127.0.0.2", "127.0.0.2",
         "certificate verify failed: IP address mismatch"},
        {"a server that speaks only TLS 1.3", Server::OpenSslTls13Only, &certificate, &certificate, "127.0.0.1",
         "localhost", "TLS version mismatch: the peer does not speak TLS 1.2 (tlsv1 alert protocol version)"},
        {"a server that hangs up on the client's hello", Server::HangsUp, nullptr, &certificate, "127.0.0.1",
         "localhost", "The server closed the connection during the TLS handshake"},
    };
    for (const Case& c : cases) {
        // Each case sets which certificate the client trusts before its client is made.
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_FILE", c.trusted->certificateFile().c_str(), 1);
        std::unique_ptr<websocket::WebSocketServer> ours;
        std::unique_ptr<ChildProcess> openssl;
        std::unique_ptr<RawTcpListener> hangingUp;
        int port = 0;
        switch (c.server) {
        case Server::Ours:
            ours = startServer(c.listenHost, *c.served);
            port = ours->getPort();
            break;
        case Server::OpenSslTls13Only:
            {
                // Opening and closing a listener yields a free port for openssl to bind.
                RawTcpListener closedAgain;
                port = closedAgain.port();
            }
            openssl = std::make_unique<ChildProcess>(std::vector<std::string>{
                "openssl", "s_server", "-quiet", "-www", "-tls1_3", "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert", c.served->certificateFile(), "-key", c.served->privateKeyFile()});
            // Probes until openssl accepts connections, so the client does not connect before the
            // server is up.
            ASSERT_TRUE(waitUntil([port] {
                try {
                    RawTcpClient probe(port);
                    return true;
                } catch (const std::runtime_error&) {
                    return false;
                }
            }));
            break;
        case Server::HangsUp:
            hangingUp = std::make_unique<RawTcpListener>();
            port = hangingUp->port();
            break;
        }
        CallbackJournal journal;
        auto client = connectTo("wss://" + c.urlHost + ":" + std::to_string(port), journal);
        if (hangingUp) {
            auto peer = hangingUp->accept();
            ASSERT_NE(peer, nullptr);
            // A TLS record header is five bytes; reading them shows the hello began before the
            // hang-up.
            EXPECT_FALSE(peer->read(5).empty());  // the start of the hello
            peer->close();
        }
        // On failure, prints every journal entry.
        ASSERT_TRUE(journal.waitFor("error:" + c.error)) << ::testing::PrintToString(journal.entries());
        // Only the named error: no open and no close.
        EXPECT_EQ(journal.entries().size(), 1u);
    }
}

} // namespace
} // namespace tessaron::test
