#include "tessaron/net/websocket/OutgoingFrames.h"

#include <utility>

namespace tessaron::websocket {

void OutgoingFrames::append(std::vector<std::vector<std::uint8_t>> encoded, WebSocketOpcode messageOpcode,
                            bool isUnasked) {
    for (auto& frame : encoded) {
        const std::size_t counted = frame.size() + frameOverhead;
        bytes += counted;
        unasked += isUnasked ? counted : 0;
        frames.push_back(Outgoing{std::move(frame), messageOpcode, isUnasked});
    }
}

void OutgoingFrames::uncount(const Outgoing& frame, std::size_t count) {
    bytes -= count;
    unasked -= frame.unasked ? count : 0;
}

void OutgoingFrames::popFront() {
    uncount(frames.front(), frames.front().bytes.size() + frameOverhead);
    frames.pop_front();
}

const std::vector<std::uint8_t>* OutgoingFrames::front() const {
    return frames.empty() ? nullptr : &frames.front().bytes;
}

WebSocketOpcode OutgoingFrames::dropWritten(bool failed) {
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    if (!frames.empty()) {
        opcode = frames.front().messageOpcode;
        popFront();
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
        popFront();
    }
    return closeWritten;
}

void OutgoingFrames::dropWrittenBytes(std::size_t count) {
    while (count > 0 && !frames.empty()) {
        auto& front = frames.front();
        if (count < front.bytes.size()) {
            front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(count));
            uncount(front, count);
            return;
        }
        count -= front.bytes.size();
        popFront();
    }
}

} // namespace tessaron::websocket
