/*
 * Filters a client's byte stream one byte at a time whenever it is inside a frame header, and in
 * whole runs inside a data frame's payload. start places it at a frame boundary or partway through
 * a data payload, and each filter call carries on from where the last one stopped, across reads.
 * Data frames go to out as they are. Ping and Pong frames are held in held until whole, then
 * unmasked, handed to the receiver and left out of the output. A byte that fails headerComplete,
 * or a complete Close, switches to PassAll: the held bytes are flushed first, then everything else
 * follows in order.
 */
#include "tessaron/net/websocket/ControlFrameLookahead.h"

#include "tessaron/net/websocket/FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace tessaron::websocket {

// start(10) passes the next 10 bytes as payload before it looks for a header.
void ControlFrameLookahead::start(std::uint64_t skip) {
    state = skip > 0 ? State::DataPayload : State::Header;
    left = skip;
    headerSize = 0;
    heldSize = 0;
}

void ControlFrameLookahead::stop() {
    state = State::Inactive;
    headerSize = 0;
    heldSize = 0;
}

// A true result with size 0 means the bytes so far are acceptable but the header is not yet
// complete. Example: 0x89 0x85 (a final, masked Ping with 5 payload bytes) needs 2 + 0 + 4 = 6
// bytes, so it gives size 0 at 2 bytes and size 6 with length 5 at 6 bytes.
bool ControlFrameLookahead::headerComplete(std::size_t& size, std::uint64_t& payloadLength) const {
    size = 0;
    const std::uint8_t first = header[0];
    const std::uint8_t opcode = first & 0x0F;
    if ((first & 0x70) != 0) {
        return false;
    }
    // Control opcodes 8 to 10 pass only with FIN set. Opcodes 3 to 7 lack bit 0x08, so they are
    // tested as data opcodes and rejected with 11 to 15.
    if (isControl() ? opcode > 10 || (first & 0x80) == 0 : opcode > 2) {
        return false;
    }
    if (headerSize < 2) {
        return true;
    }
    const std::uint8_t second = header[1];
    const std::uint8_t shortLength = second & 0x7F;
    // A client masks every frame.
    if ((second & 0x80) == 0 || (isControl() && shortLength > 125)) {
        return false;
    }
    const std::size_t extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    const std::size_t whole = 2 + extended + 4;
    if (headerSize < whole) {
        return true;
    }
    std::uint64_t length = shortLength;
    if (extended > 0) {
        length = 0;
        // The extended length is read big-endian.
        for (std::size_t i = 0; i < extended; ++i) {
            length = (length << 8) | header[2 + i];
        }
    }
    if (length > maxFramePayloadLength) {
        return false;
    }
    size = whole;
    payloadLength = length;
    return true;
}

std::size_t ControlFrameLookahead::filter(std::uint8_t* out, const std::uint8_t* in, std::size_t count,
                                          Receiver& receiver) {
    std::size_t written = 0;
    // memmove, because out may lie inside the same buffer as in; when the bytes already sit in
    // place, only the count moves.
    const auto pass = [&](const std::uint8_t* from, std::size_t size) {
        if (size > 0 && out + written != from) {
            std::memmove(out + written, from, size);
        }
        written += size;
    };
    std::size_t at = 0;
    while (at < count) {
        if (state == State::Inactive || state == State::PassAll) {
            pass(in + at, count - at);
            break;
        }
        if (state == State::DataPayload) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, count - at));
            pass(in + at, size);
            at += size;
            left -= size;
            if (left == 0) {
                state = State::Header;
                headerSize = 0;
            }
            continue;
        }
        // Header, or a control frame's payload once its header is complete.
        const bool collectingPayload = headerSize > 0 && isControl() && heldSize >= 6;
        if (collectingPayload) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, count - at));
            // left is at most 125 here, so the bytes fit in held behind its 6 header bytes.
            std::memcpy(held.data() + heldSize, in + at, size);
            heldSize += size;
            at += size;
            left -= size;
        } else {
            header[headerSize++] = in[at];
            std::size_t size = 0;
            std::uint64_t length = 0;
            if (!headerComplete(size, length)) {
                // Not a frame taken here: what was held back goes first, then everything as it is.
                --headerSize;
                pass(held.data(), heldSize);
                heldSize = 0;
                state = State::PassAll;
                continue;
            }
            if (isControl()) {
                held[heldSize++] = in[at];
            } else {
                pass(in + at, 1);
            }
            ++at;
            // The header needs more bytes.
            if (size == 0) {
                continue;
            }
            left = length;
            if (!isControl()) {
                headerSize = 0;
                // A zero-length data frame goes straight on to the next header.
                state = left > 0 ? State::DataPayload : State::Header;
                continue;
            }
        }
        // The control payload is incomplete; the rest may come in a later call.
        if (left > 0) {
            continue;
        }
        // A whole control frame: header (6 bytes, its key the last 4), then its payload.
        const auto opcode = static_cast<WebSocketOpcode>(header[0] & 0x0F);
        // The Close goes to the frame reader whole, and nothing after it is filtered.
        if (opcode == WebSocketOpcode::Close) {
            pass(held.data(), heldSize);
            heldSize = 0;
            state = State::PassAll;
            continue;
        }
        std::array<std::uint8_t, 125> payload{};
        const std::size_t payloadSize = heldSize - 6;
        for (std::size_t i = 0; i < payloadSize; ++i) {
            // Byte i of the payload is XORed with key byte i mod 4; the key sits at held[2..5].
            payload[i] = held[6 + i] ^ held[2 + i % 4];
        }
        // Cleared before the receiver runs, so the next frame starts from an empty header.
        heldSize = 0;
        headerSize = 0;
        if (opcode == WebSocketOpcode::Ping) {
            receiver.onLookaheadPing(std::span<const std::uint8_t>(payload.data(), payloadSize));
        } else {
            receiver.onLookaheadPong();
        }
    }
    return written;
}

} // namespace tessaron::websocket
