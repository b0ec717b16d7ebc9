/*
 * Implements the client by passing each operation to a ClientConnection that it owns and that
 * holds a reference back to it. The constructor stores the heartbeat timings and all four
 * callbacks before connect() starts the connection, so no event can arrive before its callback is
 * set. send chooses Text or Binary from isText, while sendPing and close always fragment at
 * maxFragmentSize.
 */
#include "tessaron/net/websocket/WebSocketClient.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/ClientConnection.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <utility>

namespace tessaron::websocket {

WebSocketClient::WebSocketClient(const std::string& url, const std::vector<std::string>& subprotocols,
                                 std::uint64_t heartbeatIntervalMs, std::uint64_t pongTimeoutMs, Callbacks callbacks)
    : connection(std::make_unique<ClientConnection>(*this, url, subprotocols)) {
    setHeartbeatTimings(std::chrono::milliseconds(heartbeatIntervalMs), std::chrono::milliseconds(pongTimeoutMs));
    // Before the io thread exists, so that no event can miss them.
    setOnOpen(std::move(callbacks.onOpen));
    setOnClose(std::move(callbacks.onClose));
    setOnMessage(std::move(callbacks.onMessage));
    setOnError(std::move(callbacks.onError));
    networkLogger.debug("[WebSocketClient] WebSocket client created.");
    // Called last, after the timings and callbacks are in place.
    connection->connect();
}

WebSocketClient::~WebSocketClient() {
    networkLogger.debug("[WebSocketClient] WebSocket client destroyed.");
    stop();
    // stop runs first and joins the io thread, so nothing running there can still reach the
    // connection when it is freed.
    connection.reset();
}

void WebSocketClient::send(const std::vector<std::uint8_t>& payload, bool isText, std::uint64_t maxFrameSize) {
    connection->sendFrame(payload, isText ? WebSocketOpcode::Text : WebSocketOpcode::Binary, maxFrameSize);
}

void WebSocketClient::sendPing(const std::vector<std::uint8_t>& payload) {
    connection->sendFrame(payload, WebSocketOpcode::Ping, maxFragmentSize);
}

void WebSocketClient::close(const std::vector<std::uint8_t>& payload) {
    // The connection is marked closing before the Close frame is queued, so the state is set
    // before any answer to that frame can arrive.
    connection->markClosing();
    connection->sendFrame(payload, WebSocketOpcode::Close, maxFragmentSize);
}

void WebSocketClient::stop() {
    connection->stopIo();
}

} // namespace tessaron::websocket
