#include "tessaron/net/websocket/MessageAssembler.h"

#include "tessaron/net/websocket/FrameCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

// A frame as a client sends it: masked.
Bytes clientFrame(WebSocketOpcode opcode, bool fin, const std::string& payload) {
    return encodeFrame(bytesOf(payload), fin, opcode, true);
}

Bytes concat(const std::vector<Bytes>& frames) {
    Bytes wire;
    for (const Bytes& frame : frames) {
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    return wire;
}

// Receives the bytes the way a connection does (read steps, then the assembler's decision) and
// records what the connection would do, one line per event.
std::vector<std::string> receive(const Bytes& wire,
                                 MessageAssembler::UnknownOpcodes unknown = MessageAssembler::UnknownOpcodes::Skip,
                                 std::uint64_t maxMessageBytes = maxMessageSize) {
    asio::streambuf buffer;
    buffer.commit(asio::buffer_copy(buffer.prepare(wire.size()), asio::buffer(wire)));
    MessageAssembler assembler(unknown, maxMessageBytes);
    std::vector<std::string> events;
    while (buffer.size() >= 2) {
        WebSocketFrame frame;
        EXPECT_TRUE(parseFrameHeader(frame, buffer));
        if (!frame.isComplete() && !parseFrameLength(frame, buffer)) {
            events.push_back(std::string("error ") + frameTooLargeError);
            return events;
        }
        if (!frame.isComplete()) {
            EXPECT_TRUE(readFramePayload(frame, buffer));
        }
        switch (assembler.receive(frame)) {
        case ReceivedFrameAction::ReadNext:
            break;
        case ReceivedFrameAction::DeliverMessage: {
            const bool isText = assembler.isText();
            const Bytes message = assembler.takeMessage();
            events.push_back((isText ? "text " : "binary ") + std::string(message.begin(), message.end()));
            break;
        }
        case ReceivedFrameAction::AnswerPing:
            for (const Bytes& reply : splitMessageIntoFrames(frame.payload, WebSocketOpcode::Pong, maxFragmentSize, false)) {
                events.push_back("send " + hex(reply));
            }
            break;
        case ReceivedFrameAction::Pong:
            events.push_back("pong");
            break;
        case ReceivedFrameAction::Close:
            for (const Bytes& reply : splitMessageIntoFrames(frame.payload, WebSocketOpcode::Close, maxFragmentSize, false)) {
                events.push_back("send " + hex(reply));
            }
            events.push_back("closed");
            return events;
        case ReceivedFrameAction::SkipUnknownOpcode:
            events.push_back("skip " + std::to_string(static_cast<int>(frame.opcode)));
            break;
        case ReceivedFrameAction::UnexpectedFrame:
            events.push_back("error Unexpected frame");
            return events;
        case ReceivedFrameAction::MessageTooLarge:
            events.push_back(std::string("error ") + messageTooLargeError);
            return events;
        }
    }
    return events;
}

constexpr auto Text = WebSocketOpcode::Text;
constexpr auto Binary = WebSocketOpcode::Binary;
constexpr auto Continuation = WebSocketOpcode::Continuation;
constexpr auto Ping = WebSocketOpcode::Ping;
constexpr auto Close = WebSocketOpcode::Close;
const auto Unknown3 = static_cast<WebSocketOpcode>(3);

TEST(MessageAssembler, ReassemblesAndDispatchesFramesLikeAServerSession) {
    struct Case {
        std::string name;
        std::vector<Bytes> frames;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"whole messages", {clientFrame(Text, true, "hi"), clientFrame(Binary, true, "")}, {"text hi", "binary "}},
        {"two fragments make one message",
         {clientFrame(Text, false, "Hel"), clientFrame(Continuation, true, "lo")},
         {"text Hello"}},
        {"a new first fragment replaces the unfinished message",
         {clientFrame(Binary, false, "xx"), clientFrame(Text, false, "ab"), clientFrame(Continuation, true, "c")},
         {"text abc"}},
        {"a final data frame ends the message in progress with the first frame's kind",
         {clientFrame(Binary, false, "ab"), clientFrame(Text, true, "c")},
         {"binary abc"}},
        {"a lone final continuation is a binary message", {clientFrame(Continuation, true, "z")}, {"binary z"}},
        {"control frames between fragments leave the message alone",
         {clientFrame(Text, false, "a"), clientFrame(Ping, true, "p"), clientFrame(WebSocketOpcode::Pong, true, ""),
          clientFrame(Continuation, false, "b"), clientFrame(Continuation, true, "c")},
         {"send 8a0170", "pong", "text abc"}},
        {"unknown opcodes are skipped and reading goes on",
         {clientFrame(Unknown3, true, "q"), clientFrame(Unknown3, false, "r"), clientFrame(Text, true, "ok")},
         {"skip 3", "skip 3", "text ok"}},
        {"a continuation without a message fails once and nothing more is read",
         {clientFrame(Continuation, false, "x"), clientFrame(Text, true, "never"),
          clientFrame(Continuation, false, "y")},
         {"error Unexpected frame"}},
        {"a close is echoed with its payload and ends reading",
         {clientFrame(Close, true, "\x03\xE8"), clientFrame(Text, true, "never")},
         {"send 880203e8", "closed"}},
        {"a frame above the limit fails the connection",
         {{0x82, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x06, 0x40, 0x00, 0x01, 1, 2, 3, 4}},
         {"error Frame too large"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive(concat(c.frames)), c.events);
    }
}

TEST(MessageAssembler, AnswersAPingOfAnyLengthWithAnUnmaskedPongOfTheSamePayload) {
    const std::string payload(200, 'x');
    const Bytes pong = splitMessageIntoFrames(bytesOf(payload), WebSocketOpcode::Pong, maxFragmentSize, false)[0];
    ASSERT_EQ(hex(Bytes(pong.begin(), pong.begin() + 4)), "8a7e00c8");
    EXPECT_EQ(receive(clientFrame(Ping, true, payload)), (std::vector<std::string>{"send " + hex(pong)}));
}

TEST(MessageAssembler, TheClientTakesUnknownOpcodesAsData) {
    const auto asData = MessageAssembler::UnknownOpcodes::AsData;
    EXPECT_EQ(receive(clientFrame(Unknown3, true, "q"), asData), (std::vector<std::string>{"binary q"}));
    EXPECT_EQ(receive(concat({clientFrame(Text, false, "a"), clientFrame(Unknown3, true, "b")}), asData),
              (std::vector<std::string>{"text ab"}));
    EXPECT_EQ(receive(concat({clientFrame(Unknown3, false, "q"), clientFrame(Text, true, "never")}), asData),
              (std::vector<std::string>{"error Unexpected frame"}));
}

TEST(MessageAssembler, RefusesAMessageThatWouldGrowPastItsLimitAndStartsAfreshAfterwards) {
    EXPECT_EQ(receive(concat({clientFrame(Text, false, "abcde"), clientFrame(Continuation, true, "fgh")}),
                      MessageAssembler::UnknownOpcodes::Skip, 8),
              (std::vector<std::string>{"text abcdefgh"}));
    EXPECT_EQ(receive(clientFrame(Binary, true, "123456789"), MessageAssembler::UnknownOpcodes::Skip, 8),
              (std::vector<std::string>{"error Message too large"}));

    MessageAssembler assembler(MessageAssembler::UnknownOpcodes::Skip, 8);
    WebSocketFrame first{true, false, Text, false, {}, 5, 0, bytesOf("abcde")};
    WebSocketFrame tooMuch{true, false, Continuation, false, {}, 4, 0, bytesOf("fghi")};
    WebSocketFrame fresh{true, true, Text, false, {}, 2, 0, bytesOf("ok")};
    EXPECT_EQ(assembler.receive(first), ReceivedFrameAction::ReadNext);
    EXPECT_EQ(assembler.receive(tooMuch), ReceivedFrameAction::MessageTooLarge);
    EXPECT_FALSE(assembler.isMessageInProgress());
    EXPECT_EQ(assembler.receive(fresh), ReceivedFrameAction::DeliverMessage);
    EXPECT_EQ(assembler.takeMessage(), bytesOf("ok"));
}

} // namespace
} // namespace tessaron::websocket
