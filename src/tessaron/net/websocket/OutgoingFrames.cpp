#include "tessaron/net/websocket/OutgoingFrames.h"

#include <utility>

namespace tessaron::websocket {

void OutgoingFrames::append(std::vector<std::vector<std::uint8_t>> encoded, WebSocketOpcode messageOpcode) {
    for (auto& bytes : encoded) {
        frames.push_back(Outgoing{std::move(bytes), messageOpcode});
    }
}

const std::vector<std::uint8_t>* OutgoingFrames::front() const {
    return frames.empty() ? nullptr : &frames.front().bytes;
}

WebSocketOpcode OutgoingFrames::dropWritten(bool failed) {
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    if (!frames.empty()) {
        opcode = frames.front().messageOpcode;
        frames.pop_front();
    }
    if (failed) {
        frames.clear();
    }
    return opcode;
}

} // namespace tessaron::websocket
