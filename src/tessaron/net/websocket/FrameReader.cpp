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

} // namespace tessaron::websocket
