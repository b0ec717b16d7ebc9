#include "tessaron/net/websocket/WebSocketKeys.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/Sha1.h"

#include <cstdint>
#include <vector>

namespace tessaron::websocket {

std::string computeAcceptKey(const std::string& key) {
    return Base64::encode(sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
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
