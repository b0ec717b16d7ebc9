// WebSocketServerSession: reading and dispatching frames once the connection is upgraded.

#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <string>

namespace tessaron::websocket {

void WebSocketServerSession::readFrame() {
    networkLogger.trace("[WebSocketServer][WebSocketSession] Reading frame...");
    continueFrame();
}

// Frames already in the read buffer are handled in this loop, without recursion, however many
// arrived together; the connection reads from the network only for bytes still missing.
void WebSocketServerSession::continueFrame() {
    while (stream.isOpen()) {
        const std::size_t needed = frames.bytesNeeded();
        if (readBuffer.size() < needed) {
            auto self = shared_from_this();
            stream.asyncReadAtLeast(readBuffer, needed - readBuffer.size(),
                                    [self, needed](const asio::error_code& error, std::size_t) {
                                        self->guarded([&] { self->onFrameBytes(error, needed); });
                                    });
            return;
        }
        if (!dispatchFrame(frames.advance(readBuffer))) {
            return;
        }
    }
}

void WebSocketServerSession::onFrameBytes(const asio::error_code& error, std::size_t needed) {
    if (error) {
        handleError(error, "Read error");
        return;
    }
    if (readBuffer.size() < needed) {
        handleError({}, frames.incompleteFrameError());
        return;
    }
    if (dispatchFrame(frames.advance(readBuffer))) {
        continueFrame();
    }
}

bool WebSocketServerSession::dispatchFrame(ReceivedFrameAction action) {
    if (!frames.dispatch(action, *this)) {
        return false;
    }
    if (action != ReceivedFrameAction::ReadNext) {
        networkLogger.trace("[WebSocketServer][WebSocketSession] Reading frame...");
    }
    return true;
}

void WebSocketServerSession::onPeerPong() {
    if (heartbeat) {
        heartbeat->onPong();
    }
}

bool WebSocketServerSession::onPeerClose() {
    networkLogger.info("[WebSocketServer][WebSocketSession] Client disconnected: " + stream.remoteEndpointText());
    return closeSent;
}

void WebSocketServerSession::deliverMessage(const std::vector<std::uint8_t>& message, bool isText) {
    onMessage(message, isText);
}

void WebSocketServerSession::reportClose() {
    onClose();
}

void WebSocketServerSession::reportError(const std::string& error) {
    onError(error);
}

void WebSocketServerSession::startFailing() {
    failed = true;
    closeSent = true;
}

} // namespace tessaron::websocket
