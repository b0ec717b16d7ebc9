#pragma once

// Internal header: the connections' own (a server's sessions, the client).

#include <array>
#include <atomic>
#include <chrono>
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
// A peer that paces itself by reading in bursts (a client rate-limited in the application, as
// curl --limit-rate is, reads the megabytes its socket buffers hold at once, then nothing until
// its average has caught up: 100 s for curl at 100 KB/s) is given the time that what it took in
// its last lookWindow looks would take at a slow link's rate: one that took 10 MB may pause five
// times the timeout, one whose system only filled its receive buffer (a peer that never read) the
// timeout.
//
// Threads: one watcher at a time; the socket must stay open during a look.
class PeerProgress {
public:
    // Looks again: true when the peer has taken bytes since the previous look (or since the
    // connection began, at the first).
    bool advanced(std::uint64_t bytesTaken, int socket);
    // What waited in the socket for the peer at the last look.
    std::uint64_t unsentAtLastLook() const { return unsent; }
    // How long the peer may now take nothing before it counts as stuck: the timeout, or the time
    // what it took in the lookWindow looks up to the last that saw it take bytes takes at
    // slowLinkBytesPerSecond, up to five times the timeout.
    std::chrono::milliseconds patience(std::chrono::milliseconds timeout) const;
    // Half the slowest link a peer is expected on (50 KB/s).
    static constexpr std::uint64_t slowLinkBytesPerSecond = 25000;
    // The looks a watcher takes per timeout.
    static constexpr std::size_t lookWindow = 5;

private:
    std::uint64_t takenByPeer() const { return taken > unsent ? taken - unsent : 0; }

    std::uint64_t taken = 0;
    std::uint64_t unsent = 0;
    // What the peer took between each of the last lookWindow looks and the one before it.
    std::array<std::uint64_t, lookWindow> steps{};
    std::size_t nextStep = 0;
    // Their sum at the last look that saw the peer take bytes.
    std::uint64_t lastBurst = 0;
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
