/*
 * Tests Base64 encoding and strict decoding against the standard vectors, a round trip of every
 * byte value, a list of malformed inputs and the treatment of bits left over by padding. It then
 * tests the SHA-1 digest against standard digests, against lengths on each side of a block
 * boundary, and in the WebSocket handshake example, which uses both.
 */
#include "tessaron/core/Base64.h"
#include "tessaron/core/Sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Prints bytes as lowercase hex with two digits each, so digests compare with their usual written
// form; pair holds the two digits plus the terminator that snprintf writes.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

// Turns decoded bytes into a string so they compare directly with the plain text.
std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648 section 10: 0 to 6 bytes, so every padding form appears.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encodeString(plain), encoded) << plain;
        // Encoding is checked both from a string and from a byte vector.
        EXPECT_EQ(Base64::encode(std::vector<uint8_t>(plain.begin(), plain.end())), encoded) << plain;
        EXPECT_EQ(asText(Base64::decode(encoded)), plain) << encoded;
    }
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
    std::vector<uint8_t> bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    const std::string encoded = Base64::encode(bytes);
    EXPECT_EQ(encoded.size(), 344u);  // 4 * ceil(256 / 3)
    // Only the standard alphabet and the pad character may appear.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(Base64::decode(encoded), bytes);
}

TEST(Base64, RefusesTextThatIsNotStrictBase64) {
    const std::vector<std::string> refused = {
        "Zm9",            // length not a multiple of 4
        "Zm=v",           // "=" as third character followed by another
        "Z=9v",           // "=" as second character
        "Z===",           // three pads
        "Zg==Zm9v",       // padding before the end
        "Zm9vYg=\n",      // line break
        "Zm 9",           // space
        "Zm9-",           // URL-safe alphabet
        "Zm9_",
        "====",
        std::string("Zm\0v", 4),
        "Zm9\xC3",
    };
    for (const std::string& text : refused) {
        // Each malformed text must throw std::runtime_error with this exact message; if decode
        // returns normally, the text is reported as accepted.
        try {
            Base64::decode(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to decode Base64 string.") << text;
        }
    }
}

// In Zh==, Z is 25 and h is 33, whose top two bits are 2, the same as g (32), so the byte is still
// 25 times 4 plus 2, which is 102, f; h's leftover low bits are dropped rather than refused.
TEST(Base64, IgnoresTheBitsThatPaddingLeavesOver) {
    EXPECT_EQ(asText(Base64::decode("Zg==")), "f");
    EXPECT_EQ(asText(Base64::decode("Zh==")), "f");
    EXPECT_EQ(asText(Base64::decode("Zm9=")), "fo");
}

TEST(Sha1Digest, MatchesTheStandardDigests) {
    EXPECT_EQ(hex(sha1Digest("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 448 bits: the length no longer fits the last block, so the padding takes a second one.
    EXPECT_EQ(hex(sha1Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(hex(sha1Digest("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                             "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")),
              "a49b2446a02c645bf419f995b67091253a04a259");
    EXPECT_EQ(hex(sha1Digest(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Lengths on each side of where the padding spills into another block.
    const std::vector<std::pair<std::size_t, std::string>> edges = {
        {55, "cef734ba81a024479e09eb5a75b6ddae62e6abf1"}, {56, "901305367c259952f4e7af8323f480d59f81335b"},
        {63, "0ddc4e0cccd9a12850deb5abb0853a4425559fec"}, {64, "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
        {65, "78c741ddc482e4cdf8c474a0876347a0905b6233"}, {119, "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
        {120, "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"}};
    // 55 bytes plus the 0x80 byte and eight length bytes fill exactly one 64-byte block, while 56
    // bytes need a second block; 119 and 120 sit on the same edge of the second block.
    for (const auto& [length, digest] : edges) {
        EXPECT_EQ(hex(sha1Digest(std::string(length, 'x'))), digest) << length << " bytes";
    }
    EXPECT_EQ(sha1Digest(std::string("a\0b", 3)).size(), 20u);
    EXPECT_NE(sha1Digest(std::string("a\0b", 3)), sha1Digest("a"));  // bytes after a zero count
}

TEST(Sha1Digest, GivesTheWebSocketAcceptKeyOfTheHandshakeExample) {
    // RFC 6455 section 1.3.
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The accept value is the Base64 of the SHA-1 of the client key joined to the fixed GUID that
    // the handshake defines.
    EXPECT_EQ(Base64::encode(sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace
} // namespace tessaron
