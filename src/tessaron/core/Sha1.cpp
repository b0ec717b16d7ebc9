/*
 * Computes the SHA-1 digest of a whole string in one call. sha1Digest feeds each complete 64-byte
 * block straight from the input to compress, then builds the padded tail of one or two blocks in a
 * local buffer and compresses that. Finally it writes the five state words out big-endian. No
 * state outlives the call.
 */
#include "tessaron/core/Sha1.h"

#include <array>
#include <cstring>

namespace tessaron {

namespace {

constexpr std::uint32_t rotateLeft(std::uint32_t value, int bits) {
    // Called only with 1, 5 and 30, which keeps both shift counts inside 1 to 31.
    return (value << bits) | (value >> (32 - bits));
}

// One 64-byte block into the running state: the 80 rounds of the standard's compression
// function, with the message schedule kept in a rolling window of 16 words.
void compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 16> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (std::size_t t = 0; t < 80; ++t) {
        if (t >= 16) {
            // For t of 16 and above, slots (t+13), (t+8), (t+2) and t modulo 16 hold w[t-3],
            // w[t-8], w[t-14] and w[t-16]; the result overwrites w[t-16], which no later round
            // needs.
            w[t % 16] = rotateLeft(w[(t + 13) % 16] ^ w[(t + 8) % 16] ^ w[(t + 2) % 16] ^ w[t % 16], 1);
        }
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t next = rotateLeft(a, 5) + f + e + k + w[t % 16];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

std::vector<uint8_t> sha1Digest(const std::string& data) {
    std::array<std::uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t size = data.size();
    // Input length rounded down to a multiple of 64: for 130 bytes, 128 go through the loop and 2
    // remain.
    const std::size_t whole = size - size % 64;
    for (std::size_t offset = 0; offset < whole; offset += 64) {
        compress(state, bytes + offset);
    }
    // The rest, the 0x80 marker, zeros and the length in bits (big-endian): one or two blocks.
    std::array<std::uint8_t, 128> tail{};
    const std::size_t rest = size - whole;
    std::memcpy(tail.data(), bytes + whole, rest);
    tail[rest] = 0x80;
    // The marker and the 8 length bytes must fit after the rest: 55 remaining bytes need exactly
    // 64, while 56 spill into a second block.
    const std::size_t tailSize = rest + 1 + 8 <= 64 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t offset = 0; offset < tailSize; offset += 64) {
        compress(state, tail.data() + offset);
    }
    std::vector<uint8_t> digest(20);
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

} // namespace tessaron
