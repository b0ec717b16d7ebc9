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
// Threads: the heartbeat thread, under the connection's sending mutex while its socket is open.
class PingBacklog {
public:
    // When a Ping is due; framesQueued: frames wait in the connection's queue. True when the Ping
    // goes out now.
    bool notePing(bool framesQueued, std::uint64_t bytesTaken, int socket);
    // When its Pong is late.
    bool excusesLatePong(bool framesQueued, std::uint64_t bytesTaken, int socket);

private:
    PeerProgress progress;
    bool waitedAtPing = false;
};

} // namespace tessaron::websocket
