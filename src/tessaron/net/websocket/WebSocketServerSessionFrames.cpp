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

// False when no further frame is read.
bool WebSocketServerSession::dispatchFrame(ReceivedFrameAction action) {
    const WebSocketFrame& frame = frames.lastFrame();
    switch (action) {
    case ReceivedFrameAction::ReadNext:
        return true;
    case ReceivedFrameAction::AnswerPing:
        networkLogger.debug("[WebSocketServer][WebSocketSession] Received ping, sending pong...");
        sendFrame(frame.payload, WebSocketOpcode::Pong, maxFragmentSize);
        break;
    case ReceivedFrameAction::Pong:
        networkLogger.debug("[WebSocketServer][WebSocketSession] Received pong");
        if (heartbeat) {
            heartbeat->onPong();
        }
        break;
    case ReceivedFrameAction::Close:
        networkLogger.info("[WebSocketServer][WebSocketSession] Client disconnected: " + stream.remoteEndpointText());
        if (closeSent) {
            onClose();
            closeConnection();
        } else {
            // The echo's write completion calls onClose and closes.
            sendFrame(frame.payload, WebSocketOpcode::Close, maxFragmentSize);
        }
        return false;
    case ReceivedFrameAction::DeliverMessage: {
        const bool isText = frames.messages().isText();
        onMessage(frames.messages().takeMessage(), isText);
        break;
    }
    case ReceivedFrameAction::ProtocolError:
    case ReceivedFrameAction::InvalidText:
        failConnection(action == ReceivedFrameAction::InvalidText ? closeInvalidData : closeProtocolError,
                       frames.messages().failure());
        return false;
    case ReceivedFrameAction::MessageTooLarge:
    case ReceivedFrameAction::FrameTooLarge: {
        const char* error = action == ReceivedFrameAction::FrameTooLarge ? frameTooLargeError : messageTooLargeError;
        networkLogger.error(std::string("[WebSocketServer][WebSocketSession] Error: ") + error);
        onError(error);
        closeConnection();
        return false;
    }
    }
    networkLogger.trace("[WebSocketServer][WebSocketSession] Reading frame...");
    return true;
}

// The peer broke the protocol: one onError, a Close with the code, and the socket is closed
// once that has been written (no reply is awaited).
void WebSocketServerSession::failConnection(std::uint16_t code, const std::string& reason) {
    networkLogger.error("[WebSocketServer][WebSocketSession] Error: " + reason);
    onError(reason);
    failed = true;
    closeSent = true;
    sendFrame(closePayload(code), WebSocketOpcode::Close, maxFragmentSize);
}

} // namespace tessaron::websocket
