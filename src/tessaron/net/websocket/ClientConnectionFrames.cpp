// ClientConnection: reading and dispatching frames, and the outgoing queue.

#include "tessaron/net/websocket/ClientConnection.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <asio/post.hpp>
#include <asio/read.hpp>

#include <span>
#include <string>

namespace tessaron::websocket {
namespace {

bool tracing() {
    return networkLogger.isEnabled(LogLevel::Trace);
}

} // namespace

void ClientConnection::readFrame() {
    continueFrame();
}

// Frames already in the read buffer (also those that came with the handshake response) are
// handled in this loop; the connection reads from the network only for bytes still missing. Each
// read (at most 64 KiB) completes through the io context's queue, even when the bytes were there
// at once, so a server that sends without pause still leaves the io thread to queued writes and
// the heartbeat's timeout between reads.
void ClientConnection::continueFrame() {
    while (socket.is_open()) {
        const std::size_t needed = frames.bytesNeeded();
        if (readBuffer.size() < needed) {
            asyncReadAtLeast(readBuffer, needed - readBuffer.size(),
                             [this, needed](const asio::error_code& error, std::size_t count) {
                                 bytesReceived.fetch_add(count, std::memory_order_relaxed);
                                 onFrameBytes(error, needed);
                             });
            return;
        }
        if (!handleFrame(frames.advance(readBuffer))) {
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
        handleError(error, frames.incompleteFrameError());
        return;
    }
    if (handleFrame(frames.advance(readBuffer))) {
        continueFrame();
    }
}

bool ClientConnection::handleFrame(ReceivedFrameAction action) {
    return frames.dispatch(action, *this);
}

void ClientConnection::onPeerPong() {
    if (heartbeat) {
        heartbeat->onPong();
    }
}

bool ClientConnection::onPeerClose() {
    networkLogger.info("[WebSocketClient] Client received close frame: " + peerEndpointText());
    return closing;
}

void ClientConnection::deliverMessage(std::vector<std::uint8_t>& message, bool isText) {
    notifyMessage(message, isText);
}

void ClientConnection::reportClose() {
    notifyClose();
}

void ClientConnection::reportError(const std::string& error) {
    notifyError(error);
}

void ClientConnection::startFailing() {
    failed = true;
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
    std::span<const std::uint8_t> next;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        next = outgoing.front();
        if (closed || next.empty()) {
            writing = false;
            return;
        }
    }
    asyncWrite(asio::buffer(next.data(), next.size()),
               [this](const asio::error_code& error, std::size_t) { onFrameWritten(error); });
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
        if (failed) {
            closeConnection();  // onError has been called for the failure
        } else if (!hasEnded()) {
            handleError(error, "Send error");
        }
        return;
    }
    if (tracing()) {
        networkLogger.trace("[WebSocketClient] Send succeeded - opcode: " + opcodeToString(opcode));
    }
    if (opcode == WebSocketOpcode::Close && failed) {
        closeConnection();
        return;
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
