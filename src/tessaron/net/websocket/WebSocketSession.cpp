/*
 * Holds the connection-independent state of a WebSocket session: an id guarded by its own mutex,
 * four callbacks replaced under callbackMutex, and the heartbeat timings, while sending and
 * closing are left to subclasses.
 */
#include "tessaron/net/websocket/WebSocketSession.h"

#include <utility>

namespace tessaron::websocket {

WebSocketSession::~WebSocketSession() = default;

std::string WebSocketSession::getId() const {
    // Returns a copy taken under idMutex, so the caller never holds a reference into a string that
    // setId may reassign.
    std::lock_guard<std::mutex> lock(idMutex);
    return id;
}

void WebSocketSession::setId(const std::string& newId) {
    std::lock_guard<std::mutex> lock(idMutex);
    id = newId;
}

void WebSocketSession::setOnOpen(OpenCallback callback) {
    // An empty callable stays harmless to call.
    std::lock_guard<std::mutex> lock(callbackMutex);
    onOpen = callback ? std::move(callback) : OpenCallback([] {});
}

void WebSocketSession::setOnClose(CloseCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    // Same rule as setOnOpen: an empty std::function is replaced by a no-op, so invoking the
    // member never throws std::bad_function_call.
    onClose = callback ? std::move(callback) : CloseCallback([] {});
}

void WebSocketSession::setOnMessage(MessageCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    onMessage = callback ? std::move(callback) : MessageCallback([](const std::vector<std::uint8_t>&, bool) {});
}

void WebSocketSession::setOnError(ErrorCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    onError = callback ? std::move(callback) : ErrorCallback([](const std::string&) {});
}

// Unlike the callbacks and the id, the two timings are stored without taking a mutex.
void WebSocketSession::setHeartbeatTimings(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
    heartbeatInterval = interval;
    pongTimeout = timeout;
}

} // namespace tessaron::websocket
