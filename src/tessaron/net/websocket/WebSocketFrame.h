#pragma once

#include "tessaron/core/Export.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tessaron::websocket {

// The low 4 bits of a frame's first byte. Every other value (3 to 7, 11 to 15) is unknown and
// may still be held (static_cast from the number).
enum class WebSocketOpcode : std::uint8_t {
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10,
};

// "Continuation", "Text", "Binary", "Close", "Ping", "Pong", or "Unknown".
TESSARON_API std::string opcodeToString(WebSocketOpcode opcode);

// One frame as it is received: filled step by step by the parsers of FrameCodec.h. A new frame
// has every field zero or false and an empty payload.
struct TESSARON_API WebSocketFrame {
    bool complete = false;
    bool fin = false;
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    bool masked = false;
    std::array<std::uint8_t, 4> maskingKey{};
    // First the 7-bit length field, then the decoded length.
    std::uint64_t payloadLength = 0;
    // Extended-length bytes after the first two: 0, 2 or 8.
    std::uint64_t extendedLengthBytes = 0;
    // Unmasked.
    std::vector<std::uint8_t> payload;
    // RSV1 to RSV3 (bits 6 to 4 of the first byte), in the low 3 bits. No extension is ever
    // negotiated, so a peer must send them as 0.
    std::uint8_t reservedBits = 0;

    bool isContinuation() const { return opcode == WebSocketOpcode::Continuation; }
    bool isText() const { return opcode == WebSocketOpcode::Text; }
    bool isBinary() const { return opcode == WebSocketOpcode::Binary; }
    bool isData() const { return isText() || isBinary(); }
    bool isClose() const { return opcode == WebSocketOpcode::Close; }
    bool isPing() const { return opcode == WebSocketOpcode::Ping; }
    bool isPong() const { return opcode == WebSocketOpcode::Pong; }
    bool isControl() const { return isClose() || isPing() || isPong(); }
    // 3 to 7 and 11 to 15.
    bool isReservedOpcode() const { return !isContinuation() && !isData() && !isControl(); }
    bool isComplete() const { return complete; }

    // The trace-log form, as operator<< writes it.
    std::string toString() const;
};

// WebSocketFrame{fin=1, opcode=0x1, masked=1, payload length=5, extended payload length bytes=0,
// payload size=5, frame complete=1}
TESSARON_API std::ostream& operator<<(std::ostream& stream, const WebSocketFrame& frame);

} // namespace tessaron::websocket
