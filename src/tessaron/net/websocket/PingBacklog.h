#pragma once

// Internal header: the connections' own (a server's sessions, the client).

#include "tessaron/net/websocket/PeerProgress.h"

#include <cstdint>

namespace tessaron::websocket {

// The heartbeat's view of what waits for the peer. A Ping behind queued frames tells nothing that
// their progress does not (its Pong cannot come before the peer has read them), and would add to
// a queue that may already hold all it may: it is not sent. A late Pong is excused while the peer
// is taking the bytes that waited for it when the Ping was due, or that wait for it now (its Pong
// may wait unread behind our own pause in reading it): the peer has taken some since
// (PeerProgress). A peer that reads nothing still has its system acknowledge the Ping itself, and
// any trickle of messages, but nothing waits for it then: it is timed out as before.
//
// A peer that has sent us minimumBytesSincePing since the Ping is alive too, as if it had
// answered: one inside a long frame cannot send its Pong before the frame ends (control frames go
// only between frames). A byte now and then does not do: a peer that trickles inside a frame is
// timed out as before.
//
// Threads: the heartbeat thread, under the connection's sending mutex while its socket is open.
class PingBacklog {
public:
    // What the connection has counted so far: the bytes the socket took from it, those it read
    // from the peer.
    struct Counts {
        std::uint64_t taken = 0;
        std::uint64_t received = 0;
    };

    // When a Ping is due; framesQueued: frames wait in the connection's queue. True when the Ping
    // goes out now.
    bool notePing(bool framesQueued, Counts counts, int socket);
    // When its Pong is late.
    bool excusesLatePong(bool framesQueued, Counts counts, int socket);

    // Some 250 bytes a second over a Pong's default wait of 2 s: below any honest link, above a
    // trickle.
    static constexpr std::uint64_t minimumBytesSincePing = 512;

private:
    PeerProgress progress;
    bool waitedAtPing = false;
    std::uint64_t receivedAtPing = 0;
};

} // namespace tessaron::websocket
