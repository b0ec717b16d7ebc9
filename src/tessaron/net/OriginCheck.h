#pragma once

#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"

#include <string>
#include <unordered_set>

namespace tessaron {

namespace websocket {
class WebSocketServer;
}

// Which browser pages may open a WebSocket server's connections. A WebSocket handshake is not
// bound by the same-origin rule, so a page from anywhere could reach a server on this machine: an
// upgrade that carries an Origin header is served only when that origin is allowed
// (http::isOriginAllowed: listed exactly, or "*" for every origin but "null"), and clients that
// send none (programs, not browsers) are served. The control server and the audio sockets share it.
class OriginCheck {
public:
    // A configuration value naming the allowed origins: a list of texts (an absent value is an
    // empty list), each serialized as a browser sends an origin (http::serializeOrigin, so that
    // "HTTP://Host:80/" reads back as "http://host"). Anything else, and a text that names no
    // origin, is refused with a message that names key and says why.
    static Result<std::unordered_set<std::string>> readOrigins(const std::string& key, const TSAny& value);
    // The same set as a value, for reading back.
    static TSAny toValue(const std::unordered_set<std::string>& origins);

    // Makes server refuse (403) the upgrades from origins not in allowedOrigins, each with a
    // warning that starts with owner ("[WebSocketServerNode]"). Before the server starts.
    static void refuseForeignUpgrades(websocket::WebSocketServer& server, std::unordered_set<std::string> allowedOrigins,
                                      const std::string& owner);
};

} // namespace tessaron
