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
    // A request body, and a WebSocket message once its first bytes have come, must bring at least
    // minimumBytesPerWindow in every bodyTimeout window, counted from its first read, or its
    // connection ends (a streamed body's handler learns that it failed, and an upload drops its
    // pending file). The clock is not pushed back by a byte now and then, nor by a fast start: what
    // a peer holds in the server's memory stays there only while it sends at some pace. 8 KiB in
    // 30 s is 270 bytes a second, far below any honest link, and a stalled network may pause a
    // transfer for most of a window.
    std::chrono::milliseconds bodyTimeout{30000};
    std::uint64_t minimumBytesPerWindow = 8192;
    // The largest message a peer may send, in bytes: one whose frames declare more gets a Close
    // with 1009 before its bytes are read. At most maxMessageSize (256 MiB), which larger values
    // stand for.
    std::uint64_t maxMessageSize = 268435456;
};

} // namespace tessaron::websocket
