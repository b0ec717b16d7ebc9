// ClientConnection: reading and dispatching frames, and the outgoing queue.

#include "tessaron/net/websocket/ClientConnection.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <asio/post.hpp>
#include <asio/read.hpp>

#include <string>

namespace tessaron::websocket {
namespace {

bool tracing() {
    return networkLogger.isEnabled(LogLevel::Trace);
}

} // namespace

void ClientConnection::readFrame() {
    frame = WebSocketFrame{};
    frameStage = FrameStage::Header;
    continueFrame();
}

// Frames already in the read buffer (also those that came with the handshake response) are
// handled in this loop; the connection reads from the network only for bytes still missing.
void ClientConnection::continueFrame() {
    while (socket.is_open()) {
        const std::size_t needed = frameBytesNeeded(frameStage, frame);
        if (readBuffer.size() < needed) {
            asyncReadAtLeast(readBuffer, needed - readBuffer.size(),
                             [this, needed](const asio::error_code& error, std::size_t) { onFrameBytes(error, needed); });
            return;
        }
        if (!advanceFrame()) {
            return;
        }
    }
}

void ClientConnection::onFrameBytes(const asio::error_code& error, std::size_t needed) {
    if (hasEnded()) {
        return;
    }
    if (error) {
        handleError(error, "Read error");
        return;
    }
    if (readBuffer.size() < needed) {
        const std::string received = std::to_string(readBuffer.size());
        handleError(error, frameStage == FrameStage::Header   ? std::string("Incomplete frame header")
                           : frameStage == FrameStage::Length ? "Incomplete frame payload length (" + received + "<" +
                                                                    std::to_string(needed) + ")"
                                                              : std::string("Incomplete frame payload"));
        return;
    }
    if (advanceFrame()) {
        continueFrame();
    }
}

// One parsing step on bytes that are in the buffer; false when no further read follows.
bool ClientConnection::advanceFrame() {
    switch (frameStage) {
    case FrameStage::Header:
        parseFrameHeader(frame, readBuffer);
        if (tracing()) {
            networkLogger.trace("[WebSocketClient] Frame header parsed successfully: " + frame.toString());
        }
        if (frame.complete) {
            return handleFrame();
        }
        frameStage = frameBytesNeeded(FrameStage::Length, frame) > 0 ? FrameStage::Length : FrameStage::Payload;
        return true;
    case FrameStage::Length:
        if (!parseFrameLength(frame, readBuffer)) {
            // A declared length we will not allocate (up to 2^64 - 1).
            networkLogger.error(std::string("[WebSocketClient] Error: ") + frameTooLargeError);
            notifyError(frameTooLargeError);
            closeConnection();
            return false;
        }
        networkLogger.trace("[WebSocketClient] Frame payload length and/or masking key parsed successfully");
        if (frame.complete) {
            return handleFrame();
        }
        frameStage = FrameStage::Payload;
        return true;
    case FrameStage::Payload:
        readFramePayload(frame, readBuffer);
        return handleFrame();
    }
    return false;
}

bool ClientConnection::handleFrame() {
    if (tracing()) {
        networkLogger.trace("[WebSocketClient] Frame parsed successfully: " + frame.toString());
    }
    if (!frame.isControl() && networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug("[WebSocketClient] Received message: " +
                            std::string(frame.payload.begin(), frame.payload.end()));
    }
    switch (assembler.receive(frame)) {
    case ReceivedFrameAction::AnswerPing:
        networkLogger.debug("[WebSocketClient] Received ping, sending pong...");
        sendFrame(frame.payload, WebSocketOpcode::Pong, maxFragmentSize);
        break;
    case ReceivedFrameAction::Pong:
        networkLogger.debug("[WebSocketClient] Received pong");
        if (heartbeat) {
            heartbeat->onPong();
        }
        break;
    case ReceivedFrameAction::Close:
        networkLogger.info("[WebSocketClient] Client received close frame: " + peerEndpointText());
        if (closing) {
            notifyClose();
            closeConnection();
        } else {
            // The echo's write completion calls onClose and closes.
            sendFrame(frame.payload, WebSocketOpcode::Close, maxFragmentSize);
        }
        return false;
    case ReceivedFrameAction::DeliverMessage: {
        const bool isText = assembler.isText();
        notifyMessage(assembler.takeMessage(), isText);
        break;
    }
    case ReceivedFrameAction::ReadNext:
    case ReceivedFrameAction::SkipUnknownOpcode:
        break;
    case ReceivedFrameAction::UnexpectedFrame:
        notifyError("Unexpected frame");
        closeConnection();
        return false;
    case ReceivedFrameAction::MessageTooLarge:
        networkLogger.error(std::string("[WebSocketClient] Error: ") + messageTooLargeError);
        notifyError(messageTooLargeError);
        closeConnection();
        return false;
    }
    frame = WebSocketFrame{};
    frameStage = FrameStage::Header;
    return true;
}

void ClientConnection::sendFrame(const std::vector<std::uint8_t>& payload, WebSocketOpcode opcode,
                                 std::uint64_t maxFrameSize) {
    if (maxFrameSize == 0) {
        networkLogger.error("[WebSocketClient] A message cannot be split into empty fragments");
        return;
    }
    // Encoded (and masked) on the calling thread; only the queue is shared.
    auto frames = splitMessageIntoFrames(payload, opcode, maxFrameSize, true);
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (closed) {
        networkLogger.debug("[WebSocketClient] Message dropped: the connection has ended");
        return;
    }
    outgoing.append(std::move(frames), opcode);
    // While connecting the queue waits for the handshake to succeed.
    if (writing || !connected) {
        return;
    }
    writing = true;
    asio::post(io, [this] { writeNextFrame(); });
}

void ClientConnection::writeNextFrame() {
    const std::vector<std::uint8_t>* next = nullptr;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        next = outgoing.front();
        if (closed || next == nullptr) {
            writing = false;
            return;
        }
    }
    asyncWrite(asio::buffer(*next), [this](const asio::error_code& error, std::size_t) { onFrameWritten(error); });
}

void ClientConnection::onFrameWritten(const asio::error_code& error) {
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        opcode = outgoing.dropWritten(static_cast<bool>(error));
        if (error) {
            writing = false;
        }
    }
    if (error) {
        if (!hasEnded()) {
            handleError(error, "Send error");
        }
        return;
    }
    if (tracing()) {
        networkLogger.trace("[WebSocketClient] Send succeeded - opcode: " + opcodeToString(opcode));
    }
    if (opcode == WebSocketOpcode::Close && !closing) {
        // The echo of the server's Close: the exchange is over.
        notifyClose();
        closeConnection();
    }
    writeNextFrame();
}

void ClientConnection::postToIo(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (!closed) {
        asio::post(io, std::move(work));
    }
}

} // namespace tessaron::websocket
