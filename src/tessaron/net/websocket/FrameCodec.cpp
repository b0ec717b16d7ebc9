/*
 * Builds outgoing frames and decodes incoming ones. Encoding writes FIN and the opcode, the
 * shortest length form, and then the payload, which is masked with a fresh 4-byte key when mask is
 * set; splitting encodes one frame per fragment. Decoding takes three calls over a streambuf. Each
 * consumes only what it parsed and sets frame.complete, so a reader runs header, then length, then
 * payload as often as needed, checking beforehand that the buffer holds frameBytesNeeded.
 * Unmasking is keyed by the offset into the payload, so a payload read in several parts continues
 * the key cycle where the last part stopped.
 */
#include "tessaron/net/websocket/FrameCodec.h"

#include "tessaron/core/Precondition.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace tessaron::websocket {
namespace {

// getrandom is retried while a signal interrupts it. On an error or a short result, all four bytes
// are drawn again from std::random_device.
std::array<std::uint8_t, 4> freshMaskingKey() {
    std::array<std::uint8_t, 4> key{};
    ssize_t got = -1;
    do {
        got = getrandom(key.data(), key.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(key.size())) {
        std::random_device source;
        for (auto& byte : key) {
            byte = static_cast<std::uint8_t>(source());
        }
    }
    return key;
}

std::vector<std::uint8_t> encodeFrameFrom(const std::uint8_t* payload, std::uint64_t size, bool fin,
                                          WebSocketOpcode opcode, bool mask) {
    std::vector<std::uint8_t> frame;
    // 14 is the largest header: 2 bytes, 8 of extended length and 4 of key.
    frame.reserve(static_cast<std::size_t>(size) + 14);
    frame.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | (static_cast<std::uint8_t>(opcode) & 0x0F)));
    const std::uint8_t maskBit = mask ? 0x80 : 0;
    // Example: 100 bytes take one length byte; 300 takes 126, then 0x01 0x2C; 70000 takes 127,
    // then eight bytes, big-endian.
    if (size <= 125) {
        frame.push_back(static_cast<std::uint8_t>(maskBit | size));
    } else if (size <= 0xFFFF) {
        frame.push_back(static_cast<std::uint8_t>(maskBit | 126));
        frame.push_back(static_cast<std::uint8_t>(size >> 8));
        frame.push_back(static_cast<std::uint8_t>(size));
    } else {
        frame.push_back(static_cast<std::uint8_t>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<std::uint8_t>(size >> shift));
        }
    }
    if (!mask) {
        frame.insert(frame.end(), payload, payload + size);
        return frame;
    }
    const auto key = freshMaskingKey();
    frame.insert(frame.end(), key.begin(), key.end());
    const std::size_t start = frame.size();
    frame.resize(start + static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < size; ++i) {
        frame[start + i] = payload[i] ^ key[i % 4];
    }
    return frame;
}

// XORs count bytes that start offset bytes into a payload with its masking key, eight at a time:
// a frame of many megabytes is unmasked on the network thread.
void unmask(std::uint8_t* bytes, std::size_t count, const std::array<std::uint8_t, 4>& key, std::size_t offset) {
    // The key is rotated by the offset so the pattern matches these bytes' positions. With offset
    // 6 it reads key[2], key[3], key[0], key[1] and so on.
    std::array<std::uint8_t, 8> pattern{};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = key[(offset + i) % 4];
    }
    std::uint64_t word = 0;
    std::uint64_t mask = 0;
    // The mask and each word are both loaded with memcpy from byte order in memory, so the XOR
    // matches byte for byte on any endianness, and no aligned access is needed.
    std::memcpy(&mask, pattern.data(), sizeof mask);
    std::size_t i = 0;
    for (; i + sizeof word <= count; i += sizeof word) {
        std::memcpy(&word, bytes + i, sizeof word);
        word ^= mask;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    for (; i < count; ++i) {
        // pattern[i % 8] equals key[(offset + i) % 4], because 8 is a multiple of 4.
        bytes[i] ^= pattern[i % 8];
    }
}

const std::uint8_t* front(const asio::streambuf& buffer) {
    return static_cast<const std::uint8_t*>(buffer.data().data());
}

} // namespace

std::vector<std::uint8_t> encodeFrameOf(std::span<const std::uint8_t> payload, bool fin, WebSocketOpcode opcode,
                                        bool mask) {
    return encodeFrameFrom(payload.data(), payload.size(), fin, opcode, mask);
}

std::vector<std::vector<std::uint8_t>> splitBytesIntoFrames(std::span<const std::uint8_t> payload,
                                                            WebSocketOpcode opcode, std::uint64_t maxFragment,
                                                            bool mask) {
    TESSARON_PRECONDITION(maxFragment >= 1, {});
    std::vector<std::vector<std::uint8_t>> frames;
    const std::uint64_t total = payload.size();
    std::uint64_t offset = 0;
    // do-while, so an empty payload still yields one final frame. Example: 150000 bytes in
    // fragments of 65536 give 65536, 65536 and 18928 bytes; only the third has FIN, and only the
    // first has the message's opcode.
    do {
        const std::uint64_t chunk = std::min(maxFragment, total - offset);
        const bool fin = offset + chunk == total;
        frames.push_back(encodeFrameFrom(payload.data() + offset, chunk, fin,
                                         offset == 0 ? opcode : WebSocketOpcode::Continuation, mask));
        offset += chunk;
    } while (offset < total);
    return frames;
}

std::vector<std::uint8_t> encodeFrame(const std::vector<std::uint8_t>& payload, bool fin, WebSocketOpcode opcode,
                                      bool mask) {
    return encodeFrameOf(payload, fin, opcode, mask);
}

std::vector<std::vector<std::uint8_t>> splitMessageIntoFrames(const std::vector<std::uint8_t>& payload,
                                                              WebSocketOpcode opcode, std::uint64_t maxFragment,
                                                              bool mask) {
    return splitBytesIntoFrames(payload, opcode, maxFragment, mask);
}

bool parseFrameHeader(WebSocketFrame& frame, asio::streambuf& buffer) {
    TESSARON_PRECONDITION(buffer.size() >= 2, false);
    const std::uint8_t* bytes = front(buffer);
    frame.fin = (bytes[0] & 0x80) != 0;
    frame.reservedBits = static_cast<std::uint8_t>((bytes[0] >> 4) & 0x07);
    frame.opcode = static_cast<WebSocketOpcode>(bytes[0] & 0x0F);
    frame.masked = (bytes[1] & 0x80) != 0;
    frame.payloadLength = bytes[1] & 0x7F;
    frame.extendedLengthBytes = frame.payloadLength == 126 ? 2 : frame.payloadLength == 127 ? 8 : 0;
    // A masked frame of length 0 stays incomplete, because step 2 must still consume its key.
    frame.complete = frame.payloadLength == 0 && !frame.masked;
    buffer.consume(2);
    return true;
}

bool parseFrameLength(WebSocketFrame& frame, asio::streambuf& buffer, std::uint64_t maxPayloadLength) {
    const std::size_t needed = static_cast<std::size_t>(frame.extendedLengthBytes) + (frame.masked ? 4 : 0);
    TESSARON_PRECONDITION(frame.extendedLengthBytes <= 8 && buffer.size() >= needed, false);
    const std::uint8_t* bytes = front(buffer);
    std::uint64_t length = frame.payloadLength;
    if (frame.extendedLengthBytes > 0) {
        length = 0;
        for (std::size_t i = 0; i < frame.extendedLengthBytes; ++i) {
            length = (length << 8) | bytes[i];
        }
    }
    // An oversized frame returns before anything is consumed, leaving the frame as step 1 left it.
    if (length > maxPayloadLength) {
        return false;
    }
    frame.payloadLength = length;
    if (frame.masked) {
        // The key follows the extended length bytes.
        std::copy_n(bytes + frame.extendedLengthBytes, 4, frame.maskingKey.begin());
    }
    frame.complete = frame.payloadLength == 0;
    buffer.consume(needed);
    return true;
}

bool readFramePayload(WebSocketFrame& frame, asio::streambuf& buffer) {
    const auto length = static_cast<std::size_t>(frame.payloadLength);
    const std::size_t have = frame.payload.size();
    TESSARON_PRECONDITION(have < length, false);
    // Takes only what has arrived, up to what the frame still lacks.
    const std::size_t count = std::min(buffer.size(), length - have);
    if (frame.payload.capacity() < have + count) {
        // Doubling as the bytes come, never past the declared length: a length alone takes no
        // memory, and the payload is copied to grow no more than about its own size in all.
        frame.payload.reserve(std::min(length, std::max(have + count, 2 * frame.payload.capacity())));
    }
    const std::uint8_t* bytes = front(buffer);
    frame.payload.insert(frame.payload.end(), bytes, bytes + count);
    if (frame.masked) {
        // Unmasked from the offset have, so this part continues the key cycle of the earlier
        // parts.
        unmask(frame.payload.data() + have, count, frame.maskingKey, have);
    }
    frame.complete = frame.payload.size() == length;
    buffer.consume(count);
    return true;
}

} // namespace tessaron::websocket
