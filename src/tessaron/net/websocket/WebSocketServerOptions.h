#pragma once

#include <chrono>
#include <cstddef>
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
    // Connections held at once, in total and from one peer address; one past either is closed as
    // soon as it is accepted, with one warning per burst. 0 stands for the default: as many as
    // the process's descriptor limit fits (ConnectionAdmission::defaultMaxConnections: 480 under
    // 1,024 descriptors, at most 1,024), and half of the total per address, so that a crowd from
    // one address leaves room for others. The server raises the soft descriptor limit to the
    // hard one when the first server is made.
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerAddress = 0;
    // The memory that the request bodies and WebSocket messages still arriving on all connections
    // may hold together, beyond 64 KiB (a read) each, in bytes. What has come of them counts, as it
    // comes, never what a Content-Length or a frame declares. A body of at most 50 MiB and half of
    // the total is read whole, taking from it while half of the total stays free; a longer one,
    // or one whose bytes find no room, is streamed to its handler (an upload goes to its file as
    // it comes), in pieces that gather up to 8 MiB while half of the total stays free, a read
    // otherwise. One whose handler is set up later (HttpRequest::bodyDeferred) is kept within half
    // of the total meanwhile. So bodies, however many and however slow, hold at most half of the
    // total together (and a read each beside it), and leave messages the other half.
    // A message takes from it as its bytes come. A kept body or a message
    // whose bytes find no room waits its turn, its connection read no further (TCP holds the peer
    // back): room given back goes to the connections waiting in the order they asked, and a kept
    // body, which waits for half of the total, holds no message back. A kept body waits with its
    // bodyTimeout clock stopped; a message that waits at the start and at the end of a
    // bodyTimeout window gets a Close with 1013 (try again later). One whose frames declare more
    // than the whole total gets 1009 at once.
    std::uint64_t maxBufferedBytes = 268435456;
};

} // namespace tessaron::websocket
