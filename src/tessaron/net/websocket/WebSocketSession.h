#pragma once

#include "tessaron/core/Export.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessaron::websocket {

// One WebSocket connection as its owner sees it, on either side (a server's sessions, the
// client). The owner sets the four callbacks before the connection starts (a server's session
// handler does it); they run on the connection's network thread, and each starts as a callable
// that does nothing. A server's session tells the end of its connection once: onClose when it
// closed (the Close handshake, the peer's end or reset, a timeout of the server's), onError when
// something failed (the peer broke the protocol or a limit, a read or write error of another
// kind). send and close may be called from any thread: the frames of each message are written
// whole and in call order.
class TESSARON_API WebSocketSession {
public:
    using OpenCallback = std::function<void()>;
    using CloseCallback = std::function<void()>;
    // The message is the callback's: it may move it away rather than copy it.
    using MessageCallback = std::function<void(std::vector<std::uint8_t>& message, bool isText)>;
    using ErrorCallback = std::function<void(const std::string& error)>;

    WebSocketSession() = default;
    virtual ~WebSocketSession();
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    // One message (Text when isText, else Binary), split into frames of at most maxFrameSize
    // payload bytes (every caller passes maxFragmentSize).
    virtual void send(const std::vector<std::uint8_t>& payload, bool isText, std::uint64_t maxFrameSize) = 0;
    // A Close frame carrying the payload as given (no close code is added).
    virtual void close(const std::vector<std::uint8_t>& payload) = 0;
    // A server session's is its upgrade request's path (empty before the upgrade, and not unique
    // across sessions); the client's stays empty.
    virtual std::string getId() const;

    void setOnOpen(OpenCallback callback);
    void setOnClose(CloseCallback callback);
    void setOnMessage(MessageCallback callback);
    void setOnError(ErrorCallback callback);
    // The connection's heartbeat: the wait between Ping cycles and how long each waits for its Pong.
    void setHeartbeatTimings(std::chrono::milliseconds interval, std::chrono::milliseconds pongTimeout);

protected:
    void setId(const std::string& newId);

    // Taken by the setters: a connection that starts before its owner sets the callbacks (the
    // client) reads them under it.
    mutable std::mutex callbackMutex;
    // Network thread only, once the connection has started.
    OpenCallback onOpen = [] {};
    CloseCallback onClose = [] {};
    MessageCallback onMessage = [](const std::vector<std::uint8_t>&, bool) {};
    ErrorCallback onError = [](const std::string&) {};
    std::chrono::milliseconds heartbeatInterval{4000};
    std::chrono::milliseconds pongTimeout{2000};

private:
    // The network thread sets the id while the owner may read it.
    mutable std::mutex idMutex;
    std::string id;
};

} // namespace tessaron::websocket
