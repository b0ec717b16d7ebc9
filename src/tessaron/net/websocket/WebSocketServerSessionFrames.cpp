// WebSocketServerSession: reading and dispatching frames once the connection is upgraded.

#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <string>

namespace tessaron::websocket {
namespace {

void trace(const std::string& message) {
    networkLogger.trace("[WebSocketServer][WebSocketSession] " + message);
}

bool tracing() {
    return networkLogger.isEnabled(LogLevel::Trace);
}

} // namespace

void WebSocketServerSession::readFrame() {
    trace("Reading frame...");
    frame = WebSocketFrame{};
    frameStage = FrameStage::Header;
    continueFrame();
}

// Frames already in the read buffer are handled in this loop, without recursion, however many
// arrived together; the connection reads from the network only for bytes still missing.
void WebSocketServerSession::continueFrame() {
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        readingBatch = true;
    }
    while (stream.isOpen()) {
        const std::size_t needed = frameBytesNeeded(frameStage, frame);
        if (readBuffer.size() < needed) {
            if (!stream.isTls()) {
                if (readArrivedBytes()) {
                    continue;
                }
                break;
            }
            auto self = shared_from_this();
            stream.asyncReadAtLeast(readBuffer, needed - readBuffer.size(),
                                    [self, needed](const asio::error_code& error, std::size_t) {
                                        self->guarded([&] { self->onFrameBytes(error, needed); });
                                    });
            break;
        }
        if (!advanceFrame()) {
            break;
        }
    }
    socketDrained = false;
    if (afterReading) {
        afterReading();
    }
    endReadBatch();
}

// Plain TCP: reads what has arrived, in one call however many frames it holds. Once a read has
// taken all there was, or there was nothing, it waits for the socket to become readable instead
// of asking again: that wait starts in the same handler as the read that emptied the socket, so no
// readiness can be reported (and lost) in between. False when no bytes came now.
bool WebSocketServerSession::readArrivedBytes() {
    constexpr std::size_t readChunkSize = 65536;
    if (!socketDrained) {
        asio::error_code error;
        const std::size_t count = stream.socket().read_some(readBuffer.prepare(readChunkSize), error);
        if (!error) {
            readBuffer.commit(count);
            socketDrained = count < readChunkSize;
            return true;
        }
        if (error != asio::error::would_block && error != asio::error::try_again) {
            handleError(error, "Read error");
            return false;
        }
    }
    auto self = shared_from_this();
    stream.socket().async_wait(asio::socket_base::wait_read, [self](const asio::error_code& error) {
        self->guarded([&] {
            if (error) {
                self->handleError(error, "Read error");
            } else {
                self->continueFrame();
            }
        });
    });
    return false;
}

// What the frames of one read queued goes out in one write.
void WebSocketServerSession::endReadBatch() {
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        readingBatch = false;
        if (closed || writing || outgoing.empty()) {
            return;
        }
        writing = true;
    }
    writeQueuedFrames();
}

void WebSocketServerSession::onFrameBytes(const asio::error_code& error, std::size_t needed) {
    if (frameStage == FrameStage::Header) {
        trace("Frame header read successfully");
    } else if (frameStage == FrameStage::Payload) {
        trace("Frame payload read successfully");
    }
    if (error) {
        handleError(error, "Read error");
        return;
    }
    if (readBuffer.size() < needed) {
        handleError({}, frameStage == FrameStage::Header   ? "Incomplete frame header"
                        : frameStage == FrameStage::Length ? "Incomplete frame payload length"
                                                           : "Incomplete frame payload");
        return;
    }
    continueFrame();
}

// One parsing step on bytes that are in the buffer; false when no further read follows.
bool WebSocketServerSession::advanceFrame() {
    switch (frameStage) {
    case FrameStage::Header: {
        parseFrameHeader(frame, readBuffer);
        if (tracing()) {
            trace("Frame header parsed successfully: " + frame.toString());
        }
        if (frame.complete) {
            return dispatchFrame();
        }
        const std::size_t additional = frameBytesNeeded(FrameStage::Length, frame);
        if (tracing()) {
            trace("Additional bytes to read: " + std::to_string(additional));
        }
        frameStage = additional > 0 ? FrameStage::Length : FrameStage::Payload;
        return true;
    }
    case FrameStage::Length:
        if (!parseFrameLength(frame, readBuffer)) {
            // A declared length we will not allocate (up to 2^64 - 1).
            handleError({}, frameTooLargeError);
            return false;
        }
        trace("Frame payload length and/or masking key parsed successfully");
        if (frame.complete) {
            return dispatchFrame();
        }
        frameStage = FrameStage::Payload;
        return true;
    case FrameStage::Payload:
        readFramePayload(frame, readBuffer);
        return dispatchFrame();
    }
    return false;
}

bool WebSocketServerSession::dispatchFrame() {
    if (tracing()) {
        trace("Frame parsed successfully: " + frame.toString());
    }
    if (frame.isText() && networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug("[WebSocketServer][WebSocketSession] Received text: " +
                            std::string(frame.payload.begin(), frame.payload.end()));
    }
    switch (assembler.receive(frame)) {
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
    case ReceivedFrameAction::SkipUnknownOpcode:
        trace("Received unknown opcode: " + std::to_string(static_cast<int>(frame.opcode)));
        break;
    case ReceivedFrameAction::DeliverMessage: {
        const bool isText = assembler.isText();
        onMessage(assembler.takeMessage(), isText);
        break;
    }
    case ReceivedFrameAction::ReadNext:
        break;
    case ReceivedFrameAction::UnexpectedFrame:
        onError("Unexpected frame");
        closeConnection();
        return false;
    case ReceivedFrameAction::MessageTooLarge:
        networkLogger.error(std::string("[WebSocketServer][WebSocketSession] Error: ") + messageTooLargeError);
        onError(messageTooLargeError);
        closeConnection();
        return false;
    }
    trace("Reading frame...");
    frame = WebSocketFrame{};
    frameStage = FrameStage::Header;
    return true;
}

} // namespace tessaron::websocket
