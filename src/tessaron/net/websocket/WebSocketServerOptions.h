#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tessaron::websocket {

// How a WebSocketServer listens. TLS (1.2) is on when certificateChainFile is set.
struct WebSocketServerOptions {
    // Empty or "*" binds every IPv4 interface ("0.0.0.0"); otherwise a host name or address.
    std::string host;
    // 0 lets the system choose; WebSocketServer::getPort tells which.
    int port = 0;
    // PEM, the server certificate first.
    std::string certificateChainFile;
    // PEM.
    std::string privateKeyFile;
    // A connection that has not sent its whole request head (and, for TLS, finished its handshake)
    // and had it answered or upgraded within this time is closed.
    std::chrono::milliseconds requestTimeout{10000};
    // A connection whose peer takes none of the bytes waiting for it for this long is reset, with
    // one warning to networkLogger. A peer that reads however slowly takes some; 60 s is what
    // established servers give between two signs of progress, long enough to ride out a stalled
    // network, short enough that a peer that never reads soon gives back what waits for it. A
    // peer that has just taken a burst may pause longer (PeerProgress::patience), up to five times
    // this.
    std::chrono::milliseconds drainTimeout{60000};
    // A request body that brings no byte for this long (between two reads, or since its head) ends
    // its connection, and a streamed body's handler learns that it failed (an upload drops its
    // pending file). 60 s, as established servers wait between two reads of a body.
    std::chrono::milliseconds bodyTimeout{60000};
    // The largest message a peer may send, in bytes: one whose frames declare more gets a Close
    // with 1009 before its bytes are read. At most maxMessageSize (256 MiB), which larger values
    // stand for.
    std::uint64_t maxMessageSize = 268435456;
};

} // namespace tessaron::websocket
