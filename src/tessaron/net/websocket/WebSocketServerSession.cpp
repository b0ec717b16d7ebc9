#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <asio/post.hpp>

#include <utility>

namespace tessaron::websocket {

WebSocketServerSession::WebSocketServerSession(SessionStream sessionStream, Settings sessionSettings)
    : settings(std::move(sessionSettings)),
      stream(std::move(sessionStream)),
      timer(stream.socket().get_executor()) {
    networkLogger.trace("[WebSocketServerSession] Created");
}

WebSocketServerSession::~WebSocketServerSession() {
    if (heartbeat) {
        heartbeat->stop();
    }
    networkLogger.trace("[WebSocketServerSession] Destroyed");
}

void WebSocketServerSession::start() {
    startRequestTimer();
    auto self = shared_from_this();
    stream.asyncServerHandshake([self](const asio::error_code& error) {
        self->guarded([&] {
            if (error) {
                self->handleError(error, "SSL handshake failed");
            } else {
                self->readRequestHead();
            }
        });
    });
}

void WebSocketServerSession::startRequestTimer() {
    timer.expires_after(settings.requestTimeout);
    std::weak_ptr<WebSocketServerSession> weak = weak_from_this();
    timer.async_wait([weak](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->requestHandled || !self->stream.isOpen()) {
            return;
        }
        self->guarded([&] {
            networkLogger.warning("[WebSocketServer][WebSocketSession] No complete request in time, closing the "
                                  "connection");
            self->closeConnection();
        });
    });
}

void WebSocketServerSession::send(const std::vector<std::uint8_t>& payload, bool isText, std::uint64_t maxFrameSize) {
    sendFrame(payload, isText ? WebSocketOpcode::Text : WebSocketOpcode::Binary, maxFrameSize);
}

void WebSocketServerSession::close(const std::vector<std::uint8_t>& payload) {
    closeSent = true;
    sendFrame(payload, WebSocketOpcode::Close, maxFragmentSize);
}

void WebSocketServerSession::sendPing(const std::vector<std::uint8_t>& payload) {
    if (payload.size() > 125) {
        networkLogger.warning("[WebSocketServer] Ping payload size exceeds 125 bytes");
    }
    sendFrame(payload, WebSocketOpcode::Ping, maxFragmentSize);
}

void WebSocketServerSession::sendFrame(const std::vector<std::uint8_t>& payload, WebSocketOpcode opcode,
                                       std::uint64_t maxFragment) {
    if (maxFragment == 0) {
        networkLogger.error("[WebSocketServer][WebSocketSession] A message cannot be split into empty fragments");
        return;
    }
    // Encoded on the calling thread; only the queue is shared.
    auto frames = splitMessageIntoFrames(payload, opcode, maxFragment, false);
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        if (closed || !upgraded) {
            // Before the 101 response (or on a plain HTTP connection) no frame may go out.
            networkLogger.debug("[WebSocketServer][WebSocketSession] Message dropped: the connection is not open");
            return;
        }
        outgoing.append(std::move(frames), opcode);
        if (writing) {
            return;
        }
        writing = true;
        // Posted under the lock, so that abandon (which takes it) knows nothing more follows.
        asio::post(stream.socket().get_executor(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->guarded([&] { self->writeNextFrame(); });
            }
        });
    }
}

void WebSocketServerSession::writeNextFrame() {
    const std::vector<std::uint8_t>* next = nullptr;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        next = outgoing.front();
        if (closed || next == nullptr) {
            writing = false;
            return;
        }
    }
    auto self = shared_from_this();
    stream.asyncWrite(asio::buffer(*next), [self](const asio::error_code& error, std::size_t) {
        self->guarded([&] { self->onFrameWritten(error); });
    });
}

void WebSocketServerSession::onFrameWritten(const asio::error_code& error) {
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        opcode = outgoing.dropWritten(static_cast<bool>(error));
        if (error) {
            writing = false;
        }
    }
    if (error) {
        if (failed) {
            closeConnection();  // onError has been called for the failure
        } else {
            handleError(error, "Send error");
        }
        return;
    }
    if (networkLogger.isEnabled(LogLevel::Trace)) {
        networkLogger.trace("[WebSocketServer][WebSocketSession] Send succeeded - opcode: " + opcodeToString(opcode));
    }
    if (opcode == WebSocketOpcode::Close && failed) {
        closeConnection();
        return;
    }
    if (opcode == WebSocketOpcode::Close && !closeSent) {
        // The echo of the peer's Close: the exchange is over.
        onClose();
        closeConnection();
    }
    writeNextFrame();
}

void WebSocketServerSession::postToIo(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (!closed) {
        asio::post(stream.socket().get_executor(), std::move(work));
    }
}

bool WebSocketServerSession::isWriting() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    return writing && !closed;
}

void WebSocketServerSession::requestCloseConnection() {
    postToIo([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->guarded([&] { self->closeConnection(); });
        }
    });
}

void WebSocketServerSession::closeConnection() {
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        closed = true;
    }
    timer.cancel();
    if (stream.isOpen()) {
        stream.shutdownAndClose();
    }
    // Also on a second call: the server's removal then only logs.
    if (settings.onDisconnect) {
        settings.onDisconnect(settings.sessionId);
    }
}

void WebSocketServerSession::abandon() {
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        closed = true;
        outgoing.clear();
    }
    if (heartbeat) {
        heartbeat->stop();
    }
    if (stream.isOpen()) {
        stream.shutdownAndClose();
    }
}

void WebSocketServerSession::handleError(const asio::error_code& error, const std::string& context) {
    networkLogger.error("[WebSocketServer][WebSocketSession] Error: " + context + " - " + error.message());
    onError(context);
    closeConnection();
}

void WebSocketServerSession::failOnException(const std::string& what) noexcept {
    try {
        networkLogger.error("[WebSocketServer][WebSocketSession] Error: Exception while serving the connection - " +
                            what);
        onError("Internal error");
    } catch (...) {
        // The connection ends all the same.
    }
    try {
        closeConnection();
    } catch (...) {
        networkLogger.error("[WebSocketServer][WebSocketSession] Error: Exception while closing the connection");
    }
}

void WebSocketServerSession::startHeartbeat() {
    HeartbeatConfig config;
    config.interval = heartbeatInterval;
    config.pongTimeout = pongTimeout;
    config.maxMissedPongs = 2;
    // The callbacks use this without owning it: the destructor stops the heartbeat first, and a
    // session is never released on the heartbeat thread.
    heartbeat = std::make_unique<Heartbeat>(config, [this] {
        networkLogger.debug("[WebSocketServerSession] Sending ping.");
        sendPing({});
    });
    heartbeat->setMissedPongCallback([] { networkLogger.warning("[WebSocketServerSession] Heartbeat timeout."); });
    heartbeat->setTimeoutCallback([this] {
        networkLogger.warning("[WebSocketServerSession] Heartbeat timeout, closing connection.");
        postToIo([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->stream.isOpen()) {
                return;
            }
            self->guarded([&] {
                self->onClose();
                self->closeConnection();
            });
        });
    });
    heartbeat->start();
}

} // namespace tessaron::websocket
