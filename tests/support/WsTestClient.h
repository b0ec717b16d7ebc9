#pragma once

#include "support/NodeProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::test {

// A client we did not write (the npm package ws, through tests/net/clients/ws-client.js),
// connecting at construction. Its events come back as JSON objects with "event" set to "open",
// "message" (with "isText" and "data", binary data as Base64), "response" (a refused upgrade,
// with "status"), "close" (with "code") or "error" (with "message").
class WsTestClient {
public:
    // caFile: a PEM certificate to trust for wss URLs.
    WsTestClient(const NodeEnvironment& node, const std::string& url, const std::string& caFile = "");

    // The next event; {"event": "timeout"} when none came in time.
    nlohmann::json nextEvent(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next event of that kind, skipping others; {"event": "timeout"} when none came in time.
    nlohmann::json nextEventOf(const std::string& kind, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void sendText(const std::string& text);
    void sendBinary(const std::vector<std::uint8_t>& bytes);
    // A close handshake, or dropping the connection without one.
    void close();
    void terminate();

private:
    NodeProcess process;
};

} // namespace tessaron::test
