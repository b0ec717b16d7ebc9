/*
 * Holds a connection's encoded outgoing frames in a deque, with running byte counts. Appends put
 * data frames at the back and pass control frames to insertControl. Writers take frames through
 * front or gather and release them through dropWritten, dropWrittenFrames or dropWrittenBytes.
 * handedOut and frontStarted mark the leading frames a writer holds, and nothing is inserted ahead
 * of those. closeQueued turns every append after a Close into a no-op.
 */
#include "tessaron/net/websocket/OutgoingFrames.h"

#include <algorithm>
#include <utility>

namespace tessaron::websocket {
namespace {

// RFC 6455 control opcodes are 0x8 to 0xF, the ones with bit 0x08 set.
bool isControl(WebSocketOpcode opcode) {
    return (static_cast<std::uint8_t>(opcode) & 0x08) != 0;
}

} // namespace

void OutgoingFrames::append(std::vector<std::vector<std::uint8_t>> encoded, WebSocketOpcode messageOpcode,
                            bool isUnasked) {
    for (auto& frame : encoded) {
        appendFrame(std::move(frame), messageOpcode, isUnasked);
    }
}

void OutgoingFrames::appendFrame(std::vector<std::uint8_t> frame, WebSocketOpcode messageOpcode, bool isUnasked) {
    if (closeQueued) {
        // A Close is the last frame a side sends.
        return;
    }
    if (isControl(messageOpcode)) {
        insertControl(Outgoing{std::move(frame), messageOpcode, isUnasked});
        return;
    }
    frames.push_back(Outgoing{std::move(frame), messageOpcode, isUnasked});
    count(frames.back());
}

// Ahead of the data frames no writer has, behind the control frames already there.
void OutgoingFrames::insertControl(Outgoing frame) {
    // Skips the frames a writer holds, and a partly written first frame even after
    // dropWrittenBytes has reset handedOut. Example: [D1 held, Ping, D2, D3] with handedOut 1: a
    // Pong lands after Ping and before D2, while a Close drops D2 and D3, leaving [D1, Ping,
    // Close].
    const std::size_t kept = std::min(frames.size(), std::max<std::size_t>(handedOut, frontStarted ? 1 : 0));
    auto at = frames.begin() + static_cast<std::ptrdiff_t>(kept);
    while (at != frames.end() && isControl(at->messageOpcode)) {
        // Replacing the bytes in place keeps the older Pong's position; its whole size is
        // uncounted before the new one is counted.
        if (at->messageOpcode == WebSocketOpcode::Pong && frame.messageOpcode == WebSocketOpcode::Pong) {
            uncount(*at, at->bytes.size() + frameOverhead);
            at->bytes = std::move(frame.bytes);
            count(*at);
            return;
        }
        ++at;
    }
    if (frame.messageOpcode == WebSocketOpcode::Close) {
        closeQueued = true;
        // Nothing may follow it: the data frames behind it never go out.
        for (auto dropped = at; dropped != frames.end(); ++dropped) {
            uncount(*dropped, dropped->bytes.size() + frameOverhead);
        }
        frames.erase(at, frames.end());
        frames.push_back(std::move(frame));
        count(frames.back());
        return;
    }
    count(*frames.insert(at, std::move(frame)));
}

void OutgoingFrames::count(const Outgoing& frame) {
    // A 10-byte frame counts as 74.
    const std::size_t counted = frame.bytes.size() + frameOverhead;
    bytes += counted;
    unasked += frame.unasked ? counted : 0;
}

void OutgoingFrames::uncount(const Outgoing& frame, std::size_t count) {
    bytes -= count;
    unasked -= frame.unasked ? count : 0;
}

void OutgoingFrames::popFront() {
    uncount(frames.front(), frames.front().bytes.size() + frameOverhead);
    frames.pop_front();
    // Saturates at zero, so a pop after handedOut was reset cannot wrap around.
    handedOut -= std::min<std::size_t>(handedOut, 1);
    frontStarted = false;
}

std::span<const std::uint8_t> OutgoingFrames::front() {
    if (frames.empty()) {
        return {};
    }
    // Marks the first frame as held, so control frames go behind it.
    handedOut = std::max<std::size_t>(handedOut, 1);
    return frames.front().bytes;
}

WebSocketOpcode OutgoingFrames::dropWritten(bool failed) {
    WebSocketOpcode opcode = WebSocketOpcode::Continuation;
    if (!frames.empty()) {
        opcode = frames.front().messageOpcode;
        popFront();
    }
    if (failed) {
        // Nothing more goes out after a failed write; clear also zeroes the counts and hand-out
        // marks, and the answered opcode is still the dropped front's.
        clear();
    }
    return opcode;
}

std::size_t OutgoingFrames::gather(std::vector<std::span<const std::uint8_t>>& into, std::size_t maxFrames,
                                   std::size_t maxBytes) {
    into.clear();
    std::size_t gathered = 0;
    for (const auto& frame : frames) {
        // maxBytes is a soft cap: the first frame is always taken, and so is the one that crosses
        // the cap. Example: frames of 40, 40 and 40 bytes with maxBytes 50 gather two.
        if (into.size() == maxFrames || (!into.empty() && gathered >= maxBytes)) {
            break;
        }
        into.emplace_back(frame.bytes);
        gathered += frame.bytes.size();
        if (frame.messageOpcode == WebSocketOpcode::Close) {
            break;
        }
    }
    handedOut = std::max(handedOut, into.size());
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
            // Only the written part leaves the counts; the remainder stays counted.
            uncount(front, count);
            // Its start has gone out: its rest comes next.
            frontStarted = true;
            break;
        }
        count -= front.bytes.size();
        popFront();
    }
    // The frames left are no longer held; only frontStarted still guards a partly sent first
    // frame.
    handedOut = 0;
}

} // namespace tessaron::websocket
