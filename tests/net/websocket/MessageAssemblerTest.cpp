/*
 * Drives FrameReader and MessageAssembler with whole wire images and records, as lines of text,
 * what they ask a connection to do. Each case is therefore a list of input frames and a list of
 * expected events. receive loops the way a connection does: advance parses one frame once enough
 * bytes are buffered, and dispatch acts on the result through RecordingConnection and returns
 * whether reading goes on. The cases cover reassembly of fragments, control frames between
 * fragments, Close handling and close codes, and the broken rules that fail a connection with
 * 1002. They also cover UTF-8 checks (1007) and size limits (1009), for both server and client
 * receivers.
 */
#include "tessaron/net/websocket/MessageAssembler.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/FrameReader.h"
#include "tessaron/net/websocket/WebSocketServerOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the characters as raw bytes, so invalid UTF-8 reaches the frame unchanged.
Bytes messageBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Writes two lowercase hex digits per byte to match the "send" events; pair holds the two digits
// plus the terminator snprintf writes.
std::string hex(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

// A frame as a client sends it (masked) and as a server sends it.
Bytes clientFrame(WebSocketOpcode opcode, bool fin, const std::string& payload) {
    // Masked with a random key, so such frames are compared only through what the reader makes of
    // them.
    return encodeFrame(messageBytes(payload), fin, opcode, true);
}
Bytes serverFrame(WebSocketOpcode opcode, bool fin, const std::string& payload) {
    return encodeFrame(messageBytes(payload), fin, opcode, false);
}

// Several frames in one buffer, as a single socket read may deliver them.
Bytes concat(const std::vector<Bytes>& frames) {
    Bytes wire;
    for (const Bytes& frame : frames) {
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    return wire;
}

// A connection that records what FrameReader::dispatch asks of it, one line per event: a frame
// sent as "send <hex>", a failure as "fail <close code> <reason>", the end of a connection that
// sends no Close as "closed" or "error <reason>".
class RecordingConnection final : public FrameReader::Connection {
public:
    explicit RecordingConnection(bool sentCloseFirst) : sentCloseFirst(sentCloseFirst) {}

    std::vector<std::string> events;

private:
    // Once startFailing has been called, the Close that follows is the failing connection's own.
    // It is logged as its code and the stored reason rather than as bytes, and a body that is not
    // two bytes logs code -1.
    void sendFrame(const Bytes& payload, WebSocketOpcode opcode, std::uint64_t maxFragment) override {
        if (failing && opcode == WebSocketOpcode::Close) {
            // Big-endian: 0x03 0xE8 gives 1000.
            const int code = payload.size() == 2 ? payload[0] << 8 | payload[1] : -1;
            events.push_back("fail " + std::to_string(code) + " " + failure);
            return;
        }
        // Split unmasked, as a server sends, so the expected "send" hex stays fixed.
        for (const Bytes& frame : splitMessageIntoFrames(payload, opcode, maxFragment, false)) {
            events.push_back("send " + hex(frame));
        }
    }
    void onPeerPong() override { events.push_back("pong"); }
    // The cases show the effect of a true answer: dispatch reports the close and ends the
    // connection instead of sending a Close back.
    bool onPeerClose() override { return sentCloseFirst; }
    bool hasSentClose() const override { return sentCloseFirst; }
    void deliverMessage(Bytes& message, bool isText) override {
        events.push_back((isText ? "text " : "binary ") + std::string(message.begin(), message.end()));
    }
    void reportClose() override { events.push_back("close"); }
    // Only stores the reason; it appears in the next "fail" event or in closeConnection's "error"
    // line.
    void reportError(const std::string& error) override { failure = error; }
    void startFailing() override { failing = true; }
    // An empty failure means the connection ended normally.
    void closeConnection() override { events.push_back(failure.empty() ? "closed" : "error " + failure); }

    const bool sentCloseFirst;
    bool failing = false;
    std::string failure;
};

// Receives the bytes the way a connection does (FrameReader's steps and dispatch) until dispatch
// reads no further frame, and answers what the connection was asked to do.
std::vector<std::string> receive(const Bytes& wire,
                                 MessageAssembler::Receiver receiver = MessageAssembler::Receiver::Server,
                                 bool sentCloseFirst = false, std::uint64_t maxMessageBytes = maxMessageSize) {
    // Every byte is buffered from the start, as if all frames arrived in one read.
    asio::streambuf buffer;
    buffer.commit(asio::buffer_copy(buffer.prepare(wire.size()), asio::buffer(wire)));
    FrameReader reader(receiver, "[test] ", maxMessageBytes);
    RecordingConnection connection(sentCloseFirst);
    // Stops when the buffer holds fewer bytes than the next step needs, as with a header cut short
    // by headerOf, or when dispatch says reading ends, as after a Close or a failure. Frames past
    // that point produce no events.
    while (buffer.size() >= reader.bytesNeeded() && reader.dispatch(reader.advance(buffer), connection)) {
    }
    return connection.events;
}

// Short aliases keep the case tables readable.
constexpr auto Text = WebSocketOpcode::Text;
constexpr auto Binary = WebSocketOpcode::Binary;
constexpr auto Continuation = WebSocketOpcode::Continuation;
constexpr auto Ping = WebSocketOpcode::Ping;
constexpr auto Pong = WebSocketOpcode::Pong;
constexpr auto Close = WebSocketOpcode::Close;

struct Case {
    std::string name;
    std::vector<Bytes> frames;
    std::vector<std::string> events;
};

void expectEvents(const std::vector<Case>& cases, MessageAssembler::Receiver receiver) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive(concat(c.frames), receiver), c.events);
    }
}

TEST(MessageAssembler, ReassemblesAndDispatchesFramesThatKeepTheRules) {
    // The Ping "p" is answered with Pong 8a 01 70, unmasked. The Close with 03e8 (1000) is echoed
    // as 88 02 03 e8. The oversize frame is masked and declares 100 MiB + 1.
    expectEvents(
        {
            {"whole messages", {clientFrame(Text, true, "hi"), clientFrame(Binary, true, "")}, {"text hi", "binary "}},
            {"fragments make one message of the first frame's kind",
             {clientFrame(Binary, false, "Hel"), clientFrame(Continuation, false, ""), clientFrame(Continuation, true, "lo")},
             {"binary Hello"}},
            {"control frames between fragments leave the message alone",
             {clientFrame(Text, false, "a"), clientFrame(Ping, true, "p"), clientFrame(Pong, true, ""),
              clientFrame(Continuation, true, "bc")},
             {"send 8a0170", "pong", "text abc"}},
            {"a close is answered with its code and ends reading",
             {clientFrame(Close, true, "\x03\xE8"), clientFrame(Text, true, "never")},
             {"send 880203e8"}},
            {"UTF-8 text, a character split across fragments",
             {clientFrame(Text, false, "caf\xC3"), clientFrame(Continuation, false, "\xA9 \xF0\x9F"),
              clientFrame(Continuation, true, "\x8E\xB5")},
             {"text caf\xC3\xA9 \xF0\x9F\x8E\xB5"}},
            {"binary messages are not read as text", {clientFrame(Binary, true, "\xFF\xC0")}, {"binary \xFF\xC0"}},
            {"a frame above the limit fails the connection",
             {{0x82, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x06, 0x40, 0x00, 0x01, 1, 2, 3, 4}},
             {"fail 1009 Frame too large"}},
        },
        MessageAssembler::Receiver::Server);
}

TEST(MessageAssembler, FailsTheConnectionOnEveryBrokenRule) {
    Bytes withReservedBit = clientFrame(Text, true, "x");
    // 0x40 is RSV2 in byte 0; the frame is otherwise valid.
    withReservedBit[0] |= 0x40;
    // 126 bytes is one over the 125-byte limit the standard sets for control frames.
    const std::string longControl(126, 'c');
    // In the 125-byte Ping case, the Pong goes out first and a following unmasked Ping then fails,
    // so reading went on after the Ping. The UTF-8 cases show text is checked fragment by
    // fragment: a bad first fragment fails before its Continuation arrives, and a character cut at
    // the message's end still fails.
    expectEvents(
        {
            {"a new Text frame while a fragmented message is unfinished",
             {clientFrame(Binary, false, "xx"), clientFrame(Text, true, "ab")},
             {"fail 1002 New message before the fragmented one ended"}},
            {"a new non-final Binary frame likewise",
             {clientFrame(Text, false, "xx"), clientFrame(Binary, false, "ab"), clientFrame(Continuation, true, "c")},
             {"fail 1002 New message before the fragmented one ended"}},
            {"a final Continuation with no message",
             {clientFrame(Continuation, true, "z"), clientFrame(Text, true, "never")},
             {"fail 1002 Continuation without a message"}},
            {"a non-final Continuation with no message",
             {clientFrame(Continuation, false, "z")},
             {"fail 1002 Continuation without a message"}},
            {"an RSV bit", {withReservedBit}, {"fail 1002 Reserved bits set"}},
            {"reserved data opcode", {clientFrame(static_cast<WebSocketOpcode>(3), true, "q")},
             {"fail 1002 Reserved opcode"}},
            {"reserved control opcode", {clientFrame(static_cast<WebSocketOpcode>(0xB), true, "")},
             {"fail 1002 Reserved opcode"}},
            {"an unmasked frame from a client", {serverFrame(Text, true, "hi")}, {"fail 1002 Unmasked frame from a client"}},
            {"a fragmented Ping", {clientFrame(Ping, false, "p")}, {"fail 1002 Fragmented control frame"}},
            {"a Close of 126 bytes", {clientFrame(Close, true, longControl)}, {"fail 1002 Control frame over 125 bytes"}},
            {"a Pong of 126 bytes", {clientFrame(Pong, true, longControl)}, {"fail 1002 Control frame over 125 bytes"}},
            {"a Ping of 125 bytes is fine", {clientFrame(Ping, true, std::string(125, 'p')), serverFrame(Ping, true, "")},
             {"send " + hex(serverFrame(WebSocketOpcode::Pong, true, std::string(125, 'p'))),
              "fail 1002 Unmasked frame from a client"}},
            {"text that is not UTF-8", {clientFrame(Text, true, "ok\xFF")}, {"fail 1007 Text that is not UTF-8"}},
            {"an overlong encoding", {clientFrame(Text, true, "\xC0\xAF")}, {"fail 1007 Text that is not UTF-8"}},
            {"a surrogate", {clientFrame(Text, true, "\xED\xA0\x80")}, {"fail 1007 Text that is not UTF-8"}},
            {"past U+10FFFF", {clientFrame(Text, true, "\xF4\x90\x80\x80")}, {"fail 1007 Text that is not UTF-8"}},
            {"a fragment ending mid-character, then a bad continuation byte",
             {clientFrame(Text, false, "a\xE2\x82"), clientFrame(Continuation, true, "A")},
             {"fail 1007 Text that is not UTF-8"}},
            {"a message ending mid-character",
             {clientFrame(Text, false, "a"), clientFrame(Continuation, true, "\xE2\x82")},
             {"fail 1007 Text that is not UTF-8"}},
            {"a bad first fragment fails before the message ends",
             {clientFrame(Text, false, "\x80"), clientFrame(Continuation, false, "never")},
             {"fail 1007 Text that is not UTF-8"}},
        },
        MessageAssembler::Receiver::Server);
}

// Two big-endian code bytes, then the reason; 4000 gives 0x0F 0xA0.
std::string closeBody(int code, const std::string& reason = "") {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
}

TEST(MessageAssembler, AnswersAValidCloseWithItsCodeAloneAndFailsAnyOther) {
    std::vector<Case> cases{
        {"an empty Close gets an empty one", {clientFrame(Close, true, "")}, {"send 8800"}},
        {"the reason is not sent back", {clientFrame(Close, true, closeBody(4000, "caf\xC3\xA9"))}, {"send 88020fa0"}},
        {"a one-byte body", {clientFrame(Close, true, "\x03")}, {"fail 1002 Close frame with a one-byte body"}},
        {"a reason that is not UTF-8", {clientFrame(Close, true, closeBody(1000, "\xC3\x28"))},
         {"fail 1007 Close reason that is not UTF-8"}},
        {"a reason ending inside a character", {clientFrame(Close, true, closeBody(1000, "ok\xE2\x82"))},
         {"fail 1007 Close reason that is not UTF-8"}},
    };
    // The edges of the ranges a Close may carry, and codes that only stand for a missing one.
    for (const int code : {1000, 1001, 1002, 1003, 1007, 1009, 1011, 1012, 1014, 3000, 4999}) {
        const Bytes body = messageBytes(closeBody(code));
        // A valid code is sent back alone, so the expected frame is 88 02 followed by its two
        // bytes.
        cases.push_back({"code " + std::to_string(code), {clientFrame(Close, true, closeBody(code))},
                         {"send 8802" + hex(body)}});
    }
    // Codes outside the allowed ranges fail even when a reason is attached.
    for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
        cases.push_back({"code " + std::to_string(code), {clientFrame(Close, true, closeBody(code, "why"))},
                         {"fail 1002 Invalid close code"}});
    }
    expectEvents(cases, MessageAssembler::Receiver::Server);
}

TEST(MessageAssembler, AfterOurCloseThePeersCloseOrFailureEndsTheConnectionWithoutASecondClose) {
    const auto afterOurClose = [](const Bytes& frame) {
        // sentCloseFirst is true: our Close has already gone out.
        return receive(frame, MessageAssembler::Receiver::Server, true);
    };
    // The peer's valid Close finishes the closing handshake: it is reported and the connection
    // ends, with no second Close sent.
    EXPECT_EQ(afterOurClose(clientFrame(Close, true, closeBody(1000))), (std::vector<std::string>{"close", "closed"}));
    // After our Close, a failure sends nothing, so its reason shows only in closeConnection's
    // error line and no fail event appears.
    EXPECT_EQ(afterOurClose(clientFrame(Close, true, closeBody(1005))),
              std::vector<std::string>{"error Invalid close code"});
    EXPECT_EQ(afterOurClose(clientFrame(Text, true, "\xFF")), std::vector<std::string>{"error Text that is not UTF-8"});
}

TEST(MessageAssembler, TheClientTakesOnlyUnmaskedFramesUnderTheSameRules) {
    // A client receiver refuses masked frames; the other rules are the same as for a server.
    expectEvents(
        {
            {"unmasked frames", {serverFrame(Text, false, "a"), serverFrame(Continuation, true, "b")}, {"text ab"}},
            {"a masked frame from a server", {clientFrame(Text, true, "hi")}, {"fail 1002 Masked frame from a server"}},
            {"reserved opcode", {serverFrame(static_cast<WebSocketOpcode>(3), true, "q")}, {"fail 1002 Reserved opcode"}},
            {"text that is not UTF-8", {serverFrame(Text, true, "\xFE")}, {"fail 1007 Text that is not UTF-8"}},
            {"a Close with code 1005", {serverFrame(Close, true, closeBody(1005))}, {"fail 1002 Invalid close code"}},
        },
        MessageAssembler::Receiver::Client);
}

TEST(MessageAssembler, AFrameBreakingTheRulesFailsOnItsHeaderBeforeItsPayloadArrives) {
    // 0xFE is the mask bit plus the 16-bit length marker 126, which already exceeds 125 for a
    // control frame.
    FrameReader reader(MessageAssembler::Receiver::Server, "[test] ");
    asio::streambuf buffer;
    const Bytes header{0x89, 0xFE};  // a masked Ping declaring a 16-bit length
    buffer.commit(asio::buffer_copy(buffer.prepare(2), asio::buffer(header)));
    // advance fails on these two header bytes alone; no length, key or payload is in the buffer.
    EXPECT_EQ(reader.advance(buffer), ReceivedFrameAction::ProtocolError);
    EXPECT_STREQ(reader.messages().failure(), "Control frame over 125 bytes");
}

// What a frame declares before its payload: its header and masking key.
Bytes headerOf(const Bytes& maskedFrame) {
    // Byte 0, the 7-bit length byte and the four key bytes; this holds only for payloads of at
    // most 125 bytes, which is all the callers use.
    return Bytes(maskedFrame.begin(), maskedFrame.begin() + 6);
}

TEST(MessageAssembler, AMessageOverItsLimitFailsOnWhatItsFramesDeclareBeforeTheirPayloadsArrive) {
    constexpr std::uint64_t limit = 10;
    // 11 bytes declared is over 10. Six received plus five declared makes 11, refused before the
    // payload arrives. Six plus four makes exactly 10, which is delivered.
    const std::vector<Case> cases{
        {"a frame declaring a byte more than the limit", {headerOf(clientFrame(Text, true, "abcdefghijk"))},
         {"fail 1009 Message too large"}},
        {"a fragment that would take the message past it",
         {clientFrame(Text, false, "abcdef"), headerOf(clientFrame(Continuation, true, "ghijk"))},
         {"fail 1009 Message too large"}},
        {"a message of the limit exactly",
         {clientFrame(Text, false, "abcdef"), clientFrame(Continuation, true, "ghij")},
         {"text abcdefghij"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive(concat(c.frames), MessageAssembler::Receiver::Server, false, limit), c.events);
    }
    // A server's default is the protocol's limit.
    EXPECT_EQ(WebSocketServerOptions().maxMessageSize, maxMessageSize);
}

TEST(MessageAssembler, RefusesAMessageThatWouldGrowPastItsLimitAndStartsAfreshAfterwards) {
    // The 8-byte limit is given straight to the assembler; its frames are built directly, with no
    // wire parsing involved.
    MessageAssembler assembler(MessageAssembler::Receiver::Server, 8);
    WebSocketFrame first{true, false, Text, true, {}, 5, 0, messageBytes("abcde")};
    WebSocketFrame rest{true, true, Continuation, true, {}, 3, 0, messageBytes("fgh")};
    WebSocketFrame tooMuch{true, true, Continuation, true, {}, 4, 0, messageBytes("fghi")};
    WebSocketFrame fresh{true, true, Text, true, {}, 2, 0, messageBytes("ok")};
    // 5 of 8 bytes and not final, so the assembler waits for more.
    EXPECT_EQ(assembler.receive(first), ReceivedFrameAction::ReadNext);
    // 5 + 3 = 8, exactly the limit, so the message is delivered.
    EXPECT_EQ(assembler.receive(rest), ReceivedFrameAction::DeliverMessage);
    EXPECT_EQ(assembler.takeMessage(), messageBytes("abcdefgh"));

    WebSocketFrame again{true, false, Text, true, {}, 5, 0, messageBytes("abcde")};
    EXPECT_EQ(assembler.receive(again), ReceivedFrameAction::ReadNext);
    // 5 + 4 = 9, more than 8, so the frame is refused at once.
    EXPECT_EQ(assembler.receive(tooMuch), ReceivedFrameAction::MessageTooLarge);
    // The refused message is dropped, so the next Text frame starts a new message instead of being
    // a new-message error.
    EXPECT_FALSE(assembler.isMessageInProgress());
    EXPECT_EQ(assembler.receive(fresh), ReceivedFrameAction::DeliverMessage);
    EXPECT_EQ(assembler.takeMessage(), messageBytes("ok"));
}

} // namespace
} // namespace tessaron::websocket
