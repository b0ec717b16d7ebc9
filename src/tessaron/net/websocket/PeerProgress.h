#pragma once

// Internal header: the connections' own (a server's sessions, the client).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tessaron::websocket {

// Whether a peer takes the bytes sent to it, from one look at its socket to the next. The peer has
// taken what the socket took from the writer (the writer's own count) less what still waits in
// the socket for the peer's acknowledgement (SIOCOUTQ); over a TLS stream the first counts
// plaintext and the second records, which only understates what was taken by the records'
// overhead. Write completions alone do not tell: Linux wakes a writer only once about a third of a
// send buffer that grows to 4 MiB has drained, which a peer reading 100 KB/s takes many seconds to
// do. The peer's own system acknowledges what fits its receive buffer before the peer reads it, so
// a peer that reads nothing still takes bytes until that buffer is full.
//
// Threads: one watcher at a time; the socket must stay open during a look.
class PeerProgress {
public:
    // Looks again: true when the peer has taken bytes since the previous look (or since the
    // connection began, at the first).
    bool advanced(std::uint64_t bytesTaken, int socket);
    // What waited in the socket for the peer at the last look.
    std::uint64_t unsentAtLastLook() const { return unsent; }

private:
    std::uint64_t taken = 0;
    std::uint64_t unsent = 0;
};

// The completion condition of an asynchronous write of every byte (as asio::transfer_all) that
// adds to taken what each step of it wrote: the writer's own count above.
inline auto countingEveryByte(std::atomic<std::uint64_t>& taken) {
    return [&taken, counted = std::size_t{0}](const auto& error, std::size_t transferred) mutable -> std::size_t {
        taken.fetch_add(transferred - counted, std::memory_order_relaxed);
        counted = transferred;
        // asio's own step for a write of every byte.
        return error ? 0 : 65536;
    };
}

} // namespace tessaron::websocket
