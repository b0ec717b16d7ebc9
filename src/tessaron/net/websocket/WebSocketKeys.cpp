/*
 * Creates random handshake keys, checks the shape of received keys, and derives the accept value
 * from a key.
 */
#include "tessaron/net/websocket/WebSocketKeys.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/Sha1.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessaron::websocket {

std::string computeAcceptKey(const std::string& key) {
    return Base64::encode(sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

bool isValidWebSocketKey(const std::string& key) {
    // Base64 of 16 bytes is always 24 characters ending in "=="; five 3-byte groups leave one byte
    // over, which pads with two characters.
    if (key.size() != 24 || key.compare(22, 2, "==") != 0) {
        return false;
    }
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

std::string generateWebSocketKey(std::mt19937& engine) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(16);
    for (auto& value : bytes) {
        value = static_cast<std::uint8_t>(byte(engine));
    }
    return Base64::encode(bytes);
}

} // namespace tessaron::websocket
