#include "tessaron/net/websocket/MessageAssembler.h"

#include <utility>

namespace tessaron::websocket {

MessageAssembler::MessageAssembler(UnknownOpcodes unknownOpcodes, std::uint64_t maxMessageBytes)
    : unknownOpcodes(unknownOpcodes), maxMessageBytes(maxMessageBytes) {}

ReceivedFrameAction MessageAssembler::receive(WebSocketFrame& frame) {
    if (frame.isPing()) {
        return ReceivedFrameAction::AnswerPing;
    }
    if (frame.isPong()) {
        return ReceivedFrameAction::Pong;
    }
    if (frame.isClose()) {
        return ReceivedFrameAction::Close;
    }
    if (!frame.isData() && !frame.isContinuation() && unknownOpcodes == UnknownOpcodes::Skip) {
        return ReceivedFrameAction::SkipUnknownOpcode;
    }
    return receiveData(frame);
}

ReceivedFrameAction MessageAssembler::receiveData(WebSocketFrame& frame) {
    const bool continues = inProgress && (frame.fin || frame.isContinuation());
    if (!continues && !frame.fin && !frame.isData()) {
        return ReceivedFrameAction::UnexpectedFrame;
    }
    const std::uint64_t kept = continues ? message.size() : 0;
    if (frame.payload.size() > maxMessageBytes - kept) {
        message = {};
        inProgress = false;
        return ReceivedFrameAction::MessageTooLarge;
    }
    if (continues) {
        message.insert(message.end(), frame.payload.begin(), frame.payload.end());
    } else {
        // A first fragment or a whole message; replaces an unfinished message.
        message = std::move(frame.payload);
        messageIsText = frame.isText();
    }
    inProgress = !frame.fin;
    return frame.fin ? ReceivedFrameAction::DeliverMessage : ReceivedFrameAction::ReadNext;
}

std::vector<std::uint8_t> MessageAssembler::takeMessage() {
    return std::exchange(message, {});
}

} // namespace tessaron::websocket
