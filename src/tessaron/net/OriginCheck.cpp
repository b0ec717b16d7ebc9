/*
 * Turns a configured list of origins into a set of serialized origin texts, and installs an
 * upgrade validator on a WebSocket server that refuses handshakes from origins outside that set,
 * logging each refusal.
 */
#include "tessaron/net/OriginCheck.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/net/http/Cors.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include <stdexcept>
#include <utility>

namespace tessaron {

Result<std::unordered_set<std::string>> OriginCheck::readOrigins(const std::string& key, const TSAny& value) {
    std::unordered_set<std::string> origins;
    if (value.type() == TSAnyType::None) {
        return origins;
    }
    const std::string refusal = "'" + key + "' must be a list of origins (texts such as \"http://studio.lan:8080\").";
    if (value.type() != TSAnyType::Vector) {
        return Error(refusal);
    }
    // Each entry must be a text; texts that serialize alike are kept once by the set.
    for (const TSAny& origin : *value.peek<TSAnyVector>()) {
        if (origin.type() != TSAnyType::String) {
            return Error(refusal);
        }
        try {
            origins.insert(http::serializeOrigin(TSAny::convert<std::string>(origin)));
        } catch (const std::invalid_argument& error) {
            return Error("'" + key + "': " + error.what());
        }
    }
    return origins;
}

TSAny OriginCheck::toValue(const std::unordered_set<std::string>& origins) {
    TSAnyVector list;
    list.reserve(origins.size());
    // The list follows the set's iteration order, which is unspecified.
    for (const std::string& origin : origins) {
        list.push_back(TSAny(origin));
    }
    return TSAny(list);
}

void OriginCheck::refuseForeignUpgrades(websocket::WebSocketServer& server,
                                        std::unordered_set<std::string> allowedOrigins, const std::string& owner) {
    // The set is moved and owner copied into the validator, so it keeps its own copies after this
    // call returns.
    server.setUpgradeValidator([allowed = std::move(allowedOrigins), owner](const http::HttpRequest& request,
                                                                            http::HttpResponse&) {
        if (http::isOriginAllowed(allowed, request)) {
            return true;
        }
        // The Origin header comes from the client, so it passes through logSafe before being
        // logged.
        Logger::warning(owner + " WebSocket upgrade refused for origin: " + logSafe(request.getHeader("Origin")));
        return false;
    });
}

} // namespace tessaron
