#include "tessaron/net/websocket/FrameReader.h"

#include "tessaron/core/InstanceLogger.h"

#include <string>
#include <utility>

namespace tessaron::websocket {

FrameReader::FrameReader(MessageAssembler::Receiver receiver, std::string prefix)
    : assembler(receiver), logPrefix(std::move(prefix)) {}

const char* FrameReader::incompleteFrameError() const {
    switch (stage) {
    case FrameReadStage::Length:
        return "Incomplete frame payload length";
    case FrameReadStage::Payload:
        return "Incomplete frame payload";
    case FrameReadStage::Header:
        break;
    }
    return "Incomplete frame header";
}

ReceivedFrameAction FrameReader::advance(asio::streambuf& buffer) {
    const bool tracing = networkLogger.isEnabled(LogLevel::Trace);
    switch (stage) {
    case FrameReadStage::Header: {
        frame = WebSocketFrame{};
        parseFrameHeader(frame, buffer);
        if (tracing) {
            networkLogger.trace(logPrefix + "Frame header parsed successfully: " + frame.toString());
        }
        const ReceivedFrameAction checked = assembler.checkHeader(frame);
        if (checked != ReceivedFrameAction::ReadNext || frame.complete) {
            return checked != ReceivedFrameAction::ReadNext ? checked : finishFrame();
        }
        stage = frameBytesNeeded(FrameReadStage::Length, frame) > 0 ? FrameReadStage::Length : FrameReadStage::Payload;
        return ReceivedFrameAction::ReadNext;
    }
    case FrameReadStage::Length:
        if (!parseFrameLength(frame, buffer)) {
            // A declared length we will not allocate (up to 2^64 - 1).
            return ReceivedFrameAction::FrameTooLarge;
        }
        if (tracing) {
            networkLogger.trace(logPrefix + "Frame payload length and/or masking key parsed successfully");
        }
        if (frame.complete) {
            return finishFrame();
        }
        stage = FrameReadStage::Payload;
        return ReceivedFrameAction::ReadNext;
    case FrameReadStage::Payload:
        readFramePayload(frame, buffer);
        return finishFrame();
    }
    return ReceivedFrameAction::ReadNext;
}

ReceivedFrameAction FrameReader::finishFrame() {
    if (networkLogger.isEnabled(LogLevel::Trace)) {
        networkLogger.trace(logPrefix + "Frame parsed successfully: " + frame.toString());
    }
    if (!frame.isControl() && networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug(logPrefix + "Received message: " + std::string(frame.payload.begin(), frame.payload.end()));
    }
    stage = FrameReadStage::Header;
    return assembler.receive(frame);
}

bool FrameReader::dispatch(ReceivedFrameAction action, Connection& connection) {
    switch (action) {
    case ReceivedFrameAction::ReadNext:
        return true;
    case ReceivedFrameAction::AnswerPing:
        networkLogger.debug(logPrefix + "Received ping, sending pong...");
        connection.sendFrame(frame.payload, WebSocketOpcode::Pong, maxFragmentSize);
        return true;
    case ReceivedFrameAction::Pong:
        networkLogger.debug(logPrefix + "Received pong");
        connection.onPeerPong();
        return true;
    case ReceivedFrameAction::Close:
        if (connection.onPeerClose()) {
            connection.reportClose();
            connection.closeConnection();
        } else {
            // The echo's write completion reports the close and closes.
            connection.sendFrame(frame.payload, WebSocketOpcode::Close, maxFragmentSize);
        }
        return false;
    case ReceivedFrameAction::DeliverMessage: {
        const bool isText = assembler.isText();
        connection.deliverMessage(assembler.takeMessage(), isText);
        return true;
    }
    case ReceivedFrameAction::ProtocolError:
    case ReceivedFrameAction::InvalidText: {
        const std::string reason = assembler.failure();
        networkLogger.error(logPrefix + "Error: " + reason);
        connection.reportError(reason);
        connection.startFailing();
        connection.sendFrame(
            closePayload(action == ReceivedFrameAction::InvalidText ? closeInvalidData : closeProtocolError),
            WebSocketOpcode::Close, maxFragmentSize);
        return false;
    }
    case ReceivedFrameAction::MessageTooLarge:
    case ReceivedFrameAction::FrameTooLarge: {
        const char* error = action == ReceivedFrameAction::FrameTooLarge ? frameTooLargeError : messageTooLargeError;
        networkLogger.error(logPrefix + "Error: " + error);
        connection.reportError(error);
        connection.closeConnection();
        return false;
    }
    }
    return false;
}

} // namespace tessaron::websocket
