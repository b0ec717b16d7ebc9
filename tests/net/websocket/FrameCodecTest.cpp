/*
 * Checks the WebSocket frame encoder and the three-step frame parser against each other.
 * encodeFrame and splitMessageIntoFrames build wire bytes, which the tests put into an
 * asio::streambuf and read back with parseFrameHeader, parseFrameLength and readFramePayload, in
 * the order a connection calls them. Each step takes from the buffer only the bytes it parses.
 * That lets frames that arrive together, or a payload that arrives in pieces, be read without
 * losing bytes. The length forms, masking keys, the declared-length limit and fragmenting at
 * maxFragmentSize are each pinned down by exact bytes or by a round trip.
 */
#include "tessaron/net/websocket/FrameCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters as raw bytes with no terminator, so "abc" gives the three bytes 0x61 0x62
// 0x63.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Puts bytes where a socket read would put them: prepare reserves room after the readable data,
// buffer_copy fills it, and commit makes exactly the copied count readable to the parse steps.
void append(asio::streambuf& buffer, const Bytes& bytes) {
    const auto written = asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes));
    buffer.commit(written);
}

// The three steps in the order a connection runs them, each only when the frame still needs it.
WebSocketFrame readFrame(asio::streambuf& buffer) {
    WebSocketFrame frame;
    EXPECT_TRUE(parseFrameHeader(frame, buffer));
    // parseFrameLength is needed only when the header leaves more to read before the payload, that
    // is an extended 16- or 64-bit length or a masking key; an unmasked frame with a 7-bit length
    // goes straight to its payload.
    if (!frame.isComplete() && (frame.extendedLengthBytes > 0 || frame.masked)) {
        EXPECT_TRUE(parseFrameLength(frame, buffer));
    }
    // An empty payload can already have completed the frame, and then readFramePayload is not
    // called.
    if (!frame.isComplete()) {
        EXPECT_TRUE(readFramePayload(frame, buffer));
    }
    // The buffer must already hold the whole frame; a frame still incomplete here fails the test
    // rather than being returned half-read.
    EXPECT_TRUE(frame.isComplete());
    return frame;
}

TEST(FrameCodec, EncodesEachPayloadSizeInTheShortestLengthForm) {
    struct Case {
        std::size_t size;
        Bytes lengthBytes;  // after byte 0
    };
    // Each size sits at an edge of the standard's length forms: up to 125 fits the 7-bit field;
    // 126 is the marker 0x7E followed by 16 bits big-endian, up to 65535; 127 (0x7F) is followed
    // by 64 bits, so 65536 becomes 00 00 00 00 00 01 00 00.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {125, {0x7D}},
        {126, {0x7E, 0x00, 0x7E}},
        {65535, {0x7E, 0xFF, 0xFF}},
        {65536, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes payload(c.size, 0x5A);
        // Unmasked and not final: byte 0 is the Binary opcode 0x02 with FIN clear, and byte 1
        // carries no mask bit, so the length bytes match the table exactly.
        const Bytes frame = encodeFrame(payload, false, WebSocketOpcode::Binary, false);
        // One header byte, the length bytes, then the payload; an unmasked frame carries no key.
        ASSERT_EQ(frame.size(), 1 + c.lengthBytes.size() + c.size);
        EXPECT_EQ(frame[0], 0x02);
        EXPECT_EQ(Bytes(frame.begin() + 1, frame.begin() + 1 + c.lengthBytes.size()), c.lengthBytes);
        EXPECT_EQ(Bytes(frame.begin() + 1 + c.lengthBytes.size(), frame.end()), payload);
    }
    // FIN with Text gives 0x81, then the 7-bit length 3, then the bytes unchanged.
    EXPECT_EQ(encodeFrame(bytesOf("abc"), true, WebSocketOpcode::Text, false),
              (Bytes{0x81, 0x03, 0x61, 0x62, 0x63}));
}

TEST(FrameCodec, MaskedFramesCarryAFreshKeyAndParseBackToThePayload) {
    std::set<Bytes> keys;
    // The sizes cover the 7-bit, 16-bit and 64-bit length forms, including the 125/126 edge.
    for (const std::size_t size : {0u, 5u, 125u, 126u, 70000u}) {
        SCOPED_TRACE(size);
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) {
            // i * 7 wraps modulo 256, so the bytes vary and a wrong or misaligned key would change
            // the parsed payload.
            payload[i] = static_cast<std::uint8_t>(i * 7);
        }
        const Bytes encoded = encodeFrame(payload, true, WebSocketOpcode::Binary, true);
        // The top bit of byte 1 is the mask flag; the lower seven bits hold the length or its
        // marker.
        EXPECT_EQ(encoded[1] & 0x80, 0x80);
        // The key follows bytes 0 and 1 plus 0, 2 or 8 extended length bytes; 70000 needs the
        // 64-bit form, so 2 + 8 = 10.
        const std::size_t keyAt = size <= 125 ? 2 : size <= 65535 ? 4 : 10;
        keys.insert(Bytes(encoded.begin() + keyAt, encoded.begin() + keyAt + 4));

        asio::streambuf buffer;
        append(buffer, encoded);
        const WebSocketFrame frame = readFrame(buffer);
        EXPECT_TRUE(frame.fin);
        EXPECT_TRUE(frame.masked);
        EXPECT_EQ(frame.opcode, WebSocketOpcode::Binary);
        EXPECT_EQ(frame.payloadLength, size);
        EXPECT_EQ(frame.payload, payload);
        // Exactly the frame was consumed, nothing beyond it.
        EXPECT_EQ(buffer.size(), 0u);
    }
    // Five keys of 32 random bits: a repeat would point at a fixed or reused source.
    EXPECT_EQ(keys.size(), 5u);
}

TEST(FrameCodec, EachStepCompletesTheFrameWhenNothingElseFollows) {
    WebSocketFrame unmaskedEmpty;
    asio::streambuf buffer;
    // 0x89 is FIN plus Ping, length 0, no mask: nothing follows, so the header alone completes the
    // frame.
    append(buffer, {0x89, 0x00});
    ASSERT_TRUE(parseFrameHeader(unmaskedEmpty, buffer));
    EXPECT_TRUE(unmaskedEmpty.isComplete());
    EXPECT_TRUE(unmaskedEmpty.isPing());

    WebSocketFrame maskedEmpty;
    // The same buffer is reused because the Ping was consumed whole. 0x8A is a final Pong, and
    // 0x80 sets the mask bit with length 0, so four key bytes still follow and only
    // parseFrameLength completes the frame.
    append(buffer, {0x8A, 0x80, 1, 2, 3, 4});
    ASSERT_TRUE(parseFrameHeader(maskedEmpty, buffer));
    EXPECT_FALSE(maskedEmpty.isComplete());
    ASSERT_TRUE(parseFrameLength(maskedEmpty, buffer));
    EXPECT_TRUE(maskedEmpty.isComplete());
    EXPECT_EQ(maskedEmpty.maskingKey, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

    // RSV bits are ignored.
    WebSocketFrame reserved;
    // 0xF1 sets FIN, all three RSV bits and opcode 1; the header step still reports FIN and Text.
    append(buffer, {0xF1, 0x00});
    ASSERT_TRUE(parseFrameHeader(reserved, buffer));
    EXPECT_TRUE(reserved.fin);
    EXPECT_EQ(reserved.opcode, WebSocketOpcode::Text);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(FrameCodec, FramesThatArriveTogetherAreReadOneAfterAnotherWithoutLosingBytes) {
    asio::streambuf buffer;
    // A non-minimal 16-bit length of 2 is accepted as it comes.
    append(buffer, {0x01, 0x7E, 0x00, 0x02, 'H', 'e'});
    append(buffer, encodeFrame(bytesOf("llo"), true, WebSocketOpcode::Continuation, true));
    append(buffer, {0x81});  // the start of a third frame

    const WebSocketFrame first = readFrame(buffer);
    EXPECT_FALSE(first.fin);
    EXPECT_EQ(first.payload, bytesOf("He"));
    const WebSocketFrame second = readFrame(buffer);
    EXPECT_TRUE(second.fin);
    EXPECT_EQ(second.payload, bytesOf("llo"));
    // Only the lone first byte of the third frame remains; reading the first two frames took none
    // of it.
    EXPECT_EQ(buffer.size(), 1u);
}

TEST(FrameCodec, APayloadReadInPartsAsItArrivesIsUnmaskedAsAWholeOne) {
    Bytes payload(1000);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Adding i / 256 shifts the pattern every 256 bytes, so no 256-byte stretch repeats the
        // one before it.
        payload[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    const Bytes wire = encodeFrame(payload, true, WebSocketOpcode::Binary, true);
    // 1000 bytes need the 16-bit length form, so the header is 2 + 2 + 4 key bytes = 8.
    const std::size_t headerSize = wire.size() - payload.size();
    // Piece sizes below, equal to, and around the 4-byte key and its multiples make pieces start
    // at every offset within the key. 999 leaves a last piece of 1.
    for (const std::size_t part : {1, 3, 4, 7, 8, 9, 64, 999}) {
        SCOPED_TRACE(part);
        asio::streambuf buffer;
        append(buffer, Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(headerSize)));
        WebSocketFrame frame;
        ASSERT_TRUE(parseFrameHeader(frame, buffer));
        ASSERT_TRUE(parseFrameLength(frame, buffer));
        // Each piece is taken out of the buffer at once, so unmasking must carry its position in
        // the key from one call to the next.
        for (std::size_t sent = headerSize; sent < wire.size(); sent += part) {
            EXPECT_FALSE(frame.isComplete());
            const auto from = wire.begin() + static_cast<std::ptrdiff_t>(sent);
            // The last piece is cut to what remains of the wire.
            append(buffer, Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(part, wire.size() - sent))));
            ASSERT_TRUE(readFramePayload(frame, buffer));
            EXPECT_EQ(buffer.size(), 0u);
        }
        EXPECT_TRUE(frame.isComplete());
        EXPECT_EQ(frame.payload, payload);
    }
}

// A length alone allocates nothing, accepted or not: an accepted payload holds what has come.
TEST(FrameCodec, RefusesDeclaredLengthsAboveTheFrameLimitAndAllocatesOnlyWhatArrives) {
    struct Case {
        std::string name;
        Bytes header;
        bool accepted;
    };
    // The 64-bit lengths are 0x06400000 = 104857600 (100 MiB), one more than that, a value with
    // the top bit set (which the standard forbids), and all ones. The all-ones case is masked, so
    // four key bytes follow.
    const std::vector<Case> cases = {
        {"exactly 100 MiB", {0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x06, 0x40, 0x00, 0x00}, true},
        {"100 MiB + 1", {0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x06, 0x40, 0x00, 0x01}, false},
        {"top bit set", {0x82, 0x7F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}, false},
        {"all ones, masked", {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::streambuf buffer;
        append(buffer, c.header);
        WebSocketFrame frame;
        ASSERT_TRUE(parseFrameHeader(frame, buffer));
        // Refusal comes from parseFrameLength on the declared length alone, before any payload is
        // read.
        EXPECT_EQ(parseFrameLength(frame, buffer), c.accepted);
        EXPECT_FALSE(frame.isComplete());
        if (c.accepted) {
            EXPECT_EQ(frame.payloadLength, maxFramePayloadLength);
            EXPECT_EQ(buffer.size(), 0u);
            append(buffer, Bytes(4096, 'a'));
            ASSERT_TRUE(readFramePayload(frame, buffer));
            EXPECT_EQ(frame.payload.size(), 4096u);
            // A capacity under 65536 after 4096 bytes shows the payload grew with what arrived
            // instead of reserving the declared 100 MiB.
            EXPECT_LT(frame.payload.capacity(), 65536u);
        }
    }
}

TEST(FrameCodec, SplitsMessagesIntoFragmentsOfAtMostTheMaximum) {
    // An empty message is one empty final frame.
    EXPECT_EQ(splitMessageIntoFrames({}, WebSocketOpcode::Text, maxFragmentSize, false),
              (std::vector<Bytes>{{0x81, 0x00}}));

    // 2.5 fragments: the message's opcode, then Continuation, FIN only on the last.
    EXPECT_EQ(splitMessageIntoFrames(bytesOf("abcdefghij"), WebSocketOpcode::Binary, 4, false),
              (std::vector<Bytes>{{0x02, 0x04, 'a', 'b', 'c', 'd'},
                                  {0x00, 0x04, 'e', 'f', 'g', 'h'},
                                  {0x80, 0x02, 'i', 'j'}}));

    // Masked fragments carry random keys, so they are checked by reading each one back rather than
    // by exact bytes.
    const auto masked = splitMessageIntoFrames(bytesOf("abcdefghij"), WebSocketOpcode::Text, 4, true);
    ASSERT_EQ(masked.size(), 3u);
    Bytes reassembled;
    asio::streambuf buffer;
    for (const Bytes& frame : masked) {
        EXPECT_EQ(frame[1] & 0x80, 0x80);
        append(buffer, frame);
        // Each fragment is a complete frame; joining the payloads in order rebuilds the message.
        const auto payload = readFrame(buffer).payload;
        reassembled.insert(reassembled.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(reassembled, bytesOf("abcdefghij"));
}

TEST(FrameCodec, AMessageOfTheMaximumFragmentSizeIsOneFrameAndOneByteMoreIsTwo) {
    Bytes payload;
    payload.reserve(maxFragmentSize + 1);
    payload.resize(maxFragmentSize, 0x33);
    auto frames = splitMessageIntoFrames(payload, WebSocketOpcode::Binary, maxFragmentSize, false);
    ASSERT_EQ(frames.size(), 1u);
    // Ten header bytes mean maxFragmentSize needs the 64-bit length form (1 + 1 + 8), with no key
    // because the frame is unmasked.
    EXPECT_EQ(frames[0].size(), maxFragmentSize + 10);
    EXPECT_EQ(frames[0][0], 0x82);
    frames.clear();

    payload.push_back(0x44);
    frames = splitMessageIntoFrames(payload, WebSocketOpcode::Binary, maxFragmentSize, false);
    ASSERT_EQ(frames.size(), 2u);
    // The first of the two frames keeps the Binary opcode with FIN clear; the second is 0x80 (FIN
    // with opcode 0, Continuation) carrying the one extra byte.
    EXPECT_EQ(frames[0][0], 0x02);
    EXPECT_EQ(frames[0].size(), maxFragmentSize + 10);
    EXPECT_EQ(frames[1], (Bytes{0x80, 0x01, 0x44}));
}

} // namespace
} // namespace tessaron::websocket
