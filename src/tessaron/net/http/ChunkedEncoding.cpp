/*
 * Builds chunked transfer-coding frames: encodeChunk wraps a buffer with the head from
 * encodeChunkHead and a closing CR LF, and encodeFinalChunk gives the terminating zero chunk.
 */
#include "tessaron/net/http/ChunkedEncoding.h"

#include <cstdio>
#include <string_view>

namespace tessaron::http {

std::string encodeChunkHead(std::size_t size) {
    // A 64-bit size needs at most 16 hex digits, plus CR, LF and the terminating NUL.
    char head[24];
    const int length = std::snprintf(head, sizeof head, "%zx\r\n", size);
    return std::string(head, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> encodeChunk(const std::vector<std::uint8_t>& bytes) {
    const std::string head = encodeChunkHead(bytes.size());
    std::vector<std::uint8_t> chunk;
    // For 10 bytes this is "a\r\n" (3 bytes), then the data, then CR LF: 15 bytes in all.
    chunk.reserve(head.size() + bytes.size() + 2);
    chunk.insert(chunk.end(), head.begin(), head.end());
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    chunk.push_back('\r');
    chunk.push_back('\n');
    return chunk;
}

std::vector<std::uint8_t> encodeFinalChunk() {
    constexpr std::string_view last = "0\r\n\r\n";
    return std::vector<std::uint8_t>(last.begin(), last.end());
}

} // namespace tessaron::http
