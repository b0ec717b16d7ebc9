#include "tessaron/net/http/ChunkedEncoding.h"

#include <cstdio>
#include <string_view>

namespace tessaron::http {

std::vector<std::uint8_t> encodeChunk(const std::vector<std::uint8_t>& bytes) {
    char size[24];
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::vector<std::uint8_t> chunk;
    chunk.reserve(static_cast<std::size_t>(length) + bytes.size() + 2);
    chunk.insert(chunk.end(), size, size + length);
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
