#pragma once

// Internal header: the connections' own (a server's sessions, the client).

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tessaron::websocket {

// The encoded frames a connection has yet to write, each with its message's opcode, in the order
// they go out. The owner guards it with its own sending mutex. Data frames go out in the order
// queued; a control frame (Ping, Pong, Close) goes ahead of every data frame not yet handed to a
// writer, so that it leaves at the next fragment boundary however long the messages before it
// are (RFC 6455 lets control frames come between the fragments of a message). A Pong replaces
// one that has not left yet (only the latest Ping need be answered), so a peer's Pings queue one
// Pong at most; nothing goes out after a Close, so the data frames behind it are dropped.
//
// A writer takes the frames it writes through front or gather and drops them once written; those
// stay first until then. Their bytes do not move meanwhile (the frames around them may), so a
// write in progress may use them outside the mutex.
class TESSARON_API OutgoingFrames {
public:
    // One message's frames, in order (a control frame is a message of one frame). Unasked ones
    // (a server's notifications, broadcasts) are counted apart as well: only they may be refused
    // for a peer that falls behind.
    void append(std::vector<std::vector<std::uint8_t>> frames, WebSocketOpcode messageOpcode, bool unasked = false);
    // A message of one frame.
    void appendFrame(std::vector<std::uint8_t> frame, WebSocketOpcode messageOpcode, bool unasked = false);
    // The frame to write next (handed to the writer); empty when none waits.
    std::span<const std::uint8_t> front();
    // Drops the frame just written (after a failed write, every frame) and answers its message's
    // opcode (Continuation when none was queued).
    WebSocketOpcode dropWritten(bool failed);
    // The frames to write together next, oldest first (handed to the writer): at most maxFrames,
    // no more once maxBytes are gathered (one frame at least), and none after a Close frame (the
    // connection may end once that is written). Answers how many.
    std::size_t gather(std::vector<std::span<const std::uint8_t>>& into, std::size_t maxFrames, std::size_t maxBytes);
    // Drops the count oldest frames once written together; answers whether a Close frame was
    // among them.
    bool dropWrittenFrames(std::size_t count);
    // Drops the count oldest bytes (none when nothing went out) of those just gathered: whole
    // frames, then the written start of the next one, which stays first; the rest are the
    // writer's no longer.
    void dropWrittenBytes(std::size_t count);
    void clear() {
        frames.clear();
        bytes = 0;
        unasked = 0;
        handedOut = 0;
        frontStarted = false;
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
    void count(const Outgoing& frame);
    // Drops count bytes of the front frame from the counts (not from the frame).
    void uncount(const Outgoing& frame, std::size_t count);
    void popFront();
    void insertControl(Outgoing frame);

    std::deque<Outgoing> frames;
    std::size_t bytes = 0;
    std::size_t unasked = 0;
    // The first frames, handed to a writer, and whether the first one has partly gone out:
    // nothing goes ahead of them.
    std::size_t handedOut = 0;
    bool frontStarted = false;
    bool closeQueued = false;
};

} // namespace tessaron::websocket
