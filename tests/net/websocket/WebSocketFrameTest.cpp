/*
 * Checks WebSocketFrame's opcode names, its type predicates and its printed form against fixed
 * expected values. The first test sets each opcode from a table on a default frame and asks every
 * predicate. The second fills frames field by field and compares the whole printed text, both from
 * toString and from operator<< on a stream.
 */
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

TEST(WebSocketFrame, NamesOpcodesAndAnswersItsPredicates) {
    struct Case {
        int opcode;
        std::string name;
        bool continuation, text, binary, data, close, ping, pong, control;
    };
    // Opcodes 3, 11 and 15 have no name: each predicate is expected false for them, and only 8, 9
    // and 10 count as control.
    const std::vector<Case> cases = {
        {0, "Continuation", true, false, false, false, false, false, false, false},
        {1, "Text", false, true, false, true, false, false, false, false},
        {2, "Binary", false, false, true, true, false, false, false, false},
        {3, "Unknown", false, false, false, false, false, false, false, false},
        {8, "Close", false, false, false, false, true, false, false, true},
        {9, "Ping", false, false, false, false, false, true, false, true},
        {10, "Pong", false, false, false, false, false, false, true, true},
        {11, "Unknown", false, false, false, false, false, false, false, false},
        {15, "Unknown", false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode);
        WebSocketFrame frame;
        // The cast lets opcodes with no enumerator reach opcodeToString and the predicates.
        frame.opcode = static_cast<WebSocketOpcode>(c.opcode);
        EXPECT_EQ(opcodeToString(frame.opcode), c.name);
        EXPECT_EQ(frame.isContinuation(), c.continuation);
        EXPECT_EQ(frame.isText(), c.text);
        EXPECT_EQ(frame.isBinary(), c.binary);
        EXPECT_EQ(frame.isData(), c.data);
        EXPECT_EQ(frame.isClose(), c.close);
        EXPECT_EQ(frame.isPing(), c.ping);
        EXPECT_EQ(frame.isPong(), c.pong);
        EXPECT_EQ(frame.isControl(), c.control);
    }
}

TEST(WebSocketFrame, PrintsItsFieldsWithTheOpcodeInHexAndTheRestInDecimal) {
    WebSocketFrame received;
    received.complete = true;
    received.fin = true;
    received.opcode = WebSocketOpcode::Text;
    received.masked = true;
    received.payloadLength = 5;
    received.payload = {'H', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(received.toString(), "WebSocketFrame{fin=1, opcode=0x1, masked=1, payload length=5, "
                                   "extended payload length bytes=0, payload size=5, frame complete=1}");

    // A header just parsed: opcode 10 prints as a, and the stream is decimal again afterwards.
    WebSocketFrame header;
    header.opcode = WebSocketOpcode::Pong;
    header.payloadLength = 126;
    header.extendedLengthBytes = 2;
    std::ostringstream stream;
    // The 255 written after the frame shows that printing the opcode in hex leaves the stream in
    // decimal.
    stream << header << 255;
    EXPECT_EQ(stream.str(), "WebSocketFrame{fin=0, opcode=0xa, masked=0, payload length=126, "
                            "extended payload length bytes=2, payload size=0, frame complete=0}255");
    // A default frame prints all zeros, so every field is expected to start at zero or false.
    EXPECT_EQ(WebSocketFrame{}.toString(), "WebSocketFrame{fin=0, opcode=0x0, masked=0, payload length=0, "
                                           "extended payload length bytes=0, payload size=0, frame complete=0}");
}

} // namespace
} // namespace tessaron::websocket
