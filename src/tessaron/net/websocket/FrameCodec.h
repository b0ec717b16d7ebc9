#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// RFC 6455 framing shared by the server sessions and the client: the encoder, the splitting of
// a message into frames, and the three steps that fill a received frame from a connection's
// read buffer. Free functions of their arguments: any thread.
namespace tessaron::websocket {

// The fragments every sender of the system splits its messages into (64 KiB): a long message
// goes out in pieces, so that a control frame (a Pong, a Close) leaves between two of them and a
// peer's keepalive holds however long the message takes to arrive. Small messages stay one frame.
inline constexpr std::uint64_t maxFragmentSize = 65536;
// A received frame may declare at most this payload (100 MiB): a peer's length is never
// allocated blindly. Lengths with the top bit set are above it too.
inline constexpr std::uint64_t maxFramePayloadLength = 104857600;
// A reassembled message may hold at most 256 MiB (room for a large asset sent as Base64 text).
inline constexpr std::uint64_t maxMessageSize = 268435456;

// The texts a connection reports through onError when it fails for these limits.
inline constexpr char frameTooLargeError[] = "Frame too large";
inline constexpr char messageTooLargeError[] = "Message too large";

// The status codes of the Close frames a connection sends of its own accord: the server stops,
// the peer breaks the protocol, sends text that is not UTF-8, or a frame or message over the
// limits above.
inline constexpr std::uint16_t closeGoingAway = 1001;
inline constexpr std::uint16_t closeProtocolError = 1002;
inline constexpr std::uint16_t closeInvalidData = 1007;
inline constexpr std::uint16_t closeMessageTooBig = 1009;
// The server has no memory left for the message now (the registry's "Try Again Later").
inline constexpr std::uint16_t closeTryAgainLater = 1013;

// The codes a Close frame may carry (RFC 6455 7.4 and the registry's 1012 to 1014): 1004 is
// reserved, and 1005, 1006 and 1015 only stand for what no frame carried.
inline constexpr bool isValidCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A Close frame's payload carrying only the status code (network byte order).
inline std::vector<std::uint8_t> closePayload(std::uint16_t code) {
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
}

// Exactly one frame, in the shortest length form. When mask is set, a fresh masking key drawn
// from the system's non-deterministic random source is written and the payload masked with it.
TESSARON_API std::vector<std::uint8_t> encodeFrame(const std::vector<std::uint8_t>& payload, bool fin,
                                                   WebSocketOpcode opcode, bool mask);
// encodeFrame, for bytes held elsewhere than a vector.
TESSARON_API std::vector<std::uint8_t> encodeFrameOf(std::span<const std::uint8_t> payload, bool fin,
                                                     WebSocketOpcode opcode, bool mask);

// The frames of one message, in order: fragments of at most maxFragment payload bytes, the first
// with the message's opcode, the others Continuation, FIN on the last. An empty payload gives
// one empty final frame. maxFragment must be at least 1 (an empty list is returned otherwise).
TESSARON_API std::vector<std::vector<std::uint8_t>> splitMessageIntoFrames(const std::vector<std::uint8_t>& payload,
                                                                           WebSocketOpcode opcode,
                                                                           std::uint64_t maxFragment, bool mask);
// splitMessageIntoFrames, for bytes held elsewhere than a vector.
TESSARON_API std::vector<std::vector<std::uint8_t>> splitBytesIntoFrames(std::span<const std::uint8_t> payload,
                                                                         WebSocketOpcode opcode,
                                                                         std::uint64_t maxFragment, bool mask);

// Step 1: consumes the first 2 bytes of the buffer (which must hold them): FIN, RSV bits, opcode,
// MASK and the 7-bit length. Complete when the length is 0 and the frame unmasked.
TESSARON_API bool parseFrameHeader(WebSocketFrame& frame, asio::streambuf& buffer);

// Step 2: consumes the extended length (frame.extendedLengthBytes) and, when masked, the masking
// key; the buffer must hold them. Complete when the length is 0. Answers false, leaving the frame
// incomplete, when the declared length is above maxPayloadLength: the connection must fail then.
[[nodiscard]] TESSARON_API bool parseFrameLength(WebSocketFrame& frame, asio::streambuf& buffer,
                                                 std::uint64_t maxPayloadLength = maxFramePayloadLength);

// Step 3, in parts as the bytes arrive: consumes what the buffer holds of the rest of the payload
// and appends it, unmasked; complete once all payloadLength bytes have come. The payload grows
// with what has come (its capacity doubling, up to the declared length), never by what is only
// declared, and a connection's read buffer holds no more than one read whatever the frame's size.
TESSARON_API bool readFramePayload(WebSocketFrame& frame, asio::streambuf& buffer);

// The step a connection's frame reader runs next.
enum class FrameReadStage { Header, Length, Payload };

// The bytes the read buffer must hold before that step runs (step 2's may be 0).
inline std::size_t frameBytesNeeded(FrameReadStage stage, const WebSocketFrame& frame) {
    switch (stage) {
    case FrameReadStage::Length:
        return static_cast<std::size_t>(frame.extendedLengthBytes) + (frame.masked ? 4 : 0);
    case FrameReadStage::Payload:
        // Any part of the rest: the payload is read as it arrives.
        return 1;
    case FrameReadStage::Header:
        break;
    }
    return 2;
}

} // namespace tessaron::websocket
