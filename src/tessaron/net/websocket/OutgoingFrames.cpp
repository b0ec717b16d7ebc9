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

std::size_t OutgoingFrames::gather(std::vector<const std::vector<std::uint8_t>*>& into, std::size_t maxFrames) const {
    into.clear();
    for (const auto& frame : frames) {
        if (into.size() == maxFrames) {
            break;
        }
        into.push_back(&frame.bytes);
        if (frame.messageOpcode == WebSocketOpcode::Close) {
            break;
        }
    }
    return into.size();
}

bool OutgoingFrames::dropWrittenFrames(std::size_t count) {
    bool closeWritten = false;
    for (; count > 0 && !frames.empty(); --count) {
        closeWritten = closeWritten || frames.front().messageOpcode == WebSocketOpcode::Close;
        frames.pop_front();
    }
    return closeWritten;
}

void OutgoingFrames::dropWrittenBytes(std::size_t count) {
    while (count > 0 && !frames.empty()) {
        auto& bytes = frames.front().bytes;
        if (count < bytes.size()) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
            return;
        }
        count -= bytes.size();
        frames.pop_front();
    }
}

} // namespace tessaron::websocket
