#pragma once

// Internal header: the connections' own (a server's sessions, the client).

#include "tessaron/net/websocket/WebSocketFrame.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tessaron::websocket {

// The encoded frames a connection has yet to write, each with its message's opcode. The owner
// guards it with its own sending mutex and writes the front frame in place: other threads only
// append, so the front stays where it is until dropWritten.
class OutgoingFrames {
public:
    // One message's frames, in order. Unasked ones (a server's notifications, broadcasts) are
    // counted apart as well: only they may be refused for a peer that falls behind.
    void append(std::vector<std::vector<std::uint8_t>> frames, WebSocketOpcode messageOpcode, bool unasked = false);
    // The frame to write next; nullptr when none waits.
    const std::vector<std::uint8_t>* front() const;
    // Drops the frame just written (after a failed write, every frame) and answers its message's
    // opcode (Continuation when none was queued).
    WebSocketOpcode dropWritten(bool failed);
    // The frames to write together next, oldest first: at most maxFrames, and none after a Close
    // frame (the connection may end once that is written). Answers how many.
    std::size_t gather(std::vector<const std::vector<std::uint8_t>*>& into, std::size_t maxFrames) const;
    // Drops the count oldest frames once written together; answers whether a Close frame was
    // among them.
    bool dropWrittenFrames(std::size_t count);
    // Drops the count oldest bytes: whole frames, then the written start of the next one.
    void dropWrittenBytes(std::size_t count);
    void clear() {
        frames.clear();
        bytes = 0;
        unasked = 0;
    }
    bool empty() const { return frames.empty(); }
    // What the queued frames hold, each counted with frameOverhead for its own bookkeeping (a
    // queue of tiny frames costs far more memory than its bytes).
    std::size_t queuedBytes() const { return bytes; }
    // The part of queuedBytes that unasked frames hold.
    std::size_t unaskedBytes() const { return unasked; }
    static constexpr std::size_t frameOverhead = 64;

private:
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        WebSocketOpcode messageOpcode;
        bool unasked;
    };
    // Drops count bytes of the front frame from the counts (not from the frame).
    void uncount(const Outgoing& frame, std::size_t count);
    void popFront();

    std::deque<Outgoing> frames;
    std::size_t bytes = 0;
    std::size_t unasked = 0;
};

} // namespace tessaron::websocket
