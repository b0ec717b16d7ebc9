#pragma once

#include "tessaron/core/Export.h"

#include <random>
#include <string>

// The opening-handshake keys of RFC 6455, shared by the server sessions and the client.
namespace tessaron::websocket {

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: Base64 of the SHA-1 digest of the key
// followed by the protocol's GUID. An empty key gives the digest of the GUID alone.
TESSARON_API std::string computeAcceptKey(const std::string& key);

// Whether a Sec-WebSocket-Key is, as the protocol requires, the Base64 text of 16 bytes: 22
// characters of the Base64 alphabet and "==".
TESSARON_API bool isValidWebSocketKey(const std::string& key);

// A Sec-WebSocket-Key: the Base64 text (24 characters) of 16 bytes drawn uniformly from the engine.
TESSARON_API std::string generateWebSocketKey(std::mt19937& engine);

} // namespace tessaron::websocket
