/*
 * Turns opcodes and received frames into text for logging. toString goes through operator<<, so
 * both give the same text.
 */
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <sstream>

namespace tessaron::websocket {

std::string opcodeToString(WebSocketOpcode opcode) {
    switch (opcode) {
    case WebSocketOpcode::Continuation: return "Continuation";
    case WebSocketOpcode::Text: return "Text";
    case WebSocketOpcode::Binary: return "Binary";
    case WebSocketOpcode::Close: return "Close";
    case WebSocketOpcode::Ping: return "Ping";
    case WebSocketOpcode::Pong: return "Pong";
    // Values 3 to 7 and 11 to 15 end up here.
    default: return "Unknown";
    }
}

std::string WebSocketFrame::toString() const {
    std::ostringstream text;
    text << *this;
    return text.str();
}

std::ostream& operator<<(std::ostream& stream, const WebSocketFrame& frame) {
    // The cast to unsigned prints the opcode as a number rather than a character. std::dec then
    // restores decimal for the lengths and for the caller's stream, so a Close frame shows as
    // opcode=0x8.
    stream << "WebSocketFrame{fin=" << (frame.fin ? 1 : 0) << ", opcode=0x" << std::hex
           << static_cast<unsigned>(frame.opcode) << std::dec << ", masked=" << (frame.masked ? 1 : 0)
           << ", payload length=" << frame.payloadLength
           << ", extended payload length bytes=" << frame.extendedLengthBytes
           << ", payload size=" << frame.payload.size() << ", frame complete=" << (frame.complete ? 1 : 0)
           << "}";
    return stream;
}

} // namespace tessaron::websocket
