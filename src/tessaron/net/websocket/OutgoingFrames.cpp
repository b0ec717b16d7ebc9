#include "tessaron/net/websocket/OutgoingFrames.h"

#include <utility>

namespace tessaron::websocket {

void OutgoingFrames::append(std::vector<std::vector<std::uint8_t>> encoded, WebSocketOpcode messageOpcode) {
    for (auto& frame : encoded) {
        bytes += frame.size() + frameOverhead;
        frames.push_back(Outgoing{std::move(frame), messageOpcode});
    }
}

const std::vector<std::uint8_t>* OutgoingFrames::front() const {
    return frames.empty() ? nullptr : &frames.front().bytes;
}

WebSocketOpcode OutgoingFrames::dropWritten(bool failed) {
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    if (!frames.empty()) {
        opcode = frames.front().messageOpcode;
        bytes -= frames.front().bytes.size() + frameOverhead;
        frames.pop_front();
    }
    if (failed) {
        clear();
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
        bytes -= frames.front().bytes.size() + frameOverhead;
        frames.pop_front();
    }
    return closeWritten;
}

void OutgoingFrames::dropWrittenBytes(std::size_t count) {
    while (count > 0 && !frames.empty()) {
        auto& front = frames.front().bytes;
        if (count < front.size()) {
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(count));
            bytes -= count;
            return;
        }
        count -= front.size();
        bytes -= front.size() + frameOverhead;
        frames.pop_front();
    }
}

} // namespace tessaron::websocket
