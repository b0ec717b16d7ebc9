#pragma once

// Internal header: a WebSocketServer's own.

#include "tessaron/core/ByteBudget.h"
#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaron::websocket {

// The memory that every connection of a server may hold together for request bodies and
// WebSocket messages still arriving. Each connection holds a Share, which it resizes as what it
// buffers grows or ends, and which gives everything back when the connection goes. A connection
// whose bytes find no room may wait for some (holdOrAwait): it is told when bytes are given back.
//
// Threads: any; the total is one atomic counter, the waiters a list under a mutex that no give
// takes while nobody waits.
class TESSARON_API BufferBudget : public ByteBudget {
public:
    using ByteBudget::ByteBudget;

    // Gives back bytes taken before and tells every waiting Share (on this thread, outside the
    // list's mutex).
    void give(std::uint64_t bytes);

    // One connection's part. Its owner's thread only; an empty one (no budget) holds anything.
    class Share {
    public:
        explicit Share(std::shared_ptr<BufferBudget> budget) : budget(std::move(budget)) {}
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Makes this connection's part bytes: false, and the part unchanged, when the growth does
        // not fit (within ceiling). Shrinking always succeeds.
        bool hold(std::uint64_t bytes, std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max());
        // As hold; when the growth does not fit, onRoom runs once, on the thread that gives bytes
        // back, the next time any are (it must not wait, nor call into this budget's Shares). A
        // later call, or the Share's end, replaces or cancels the wait.
        bool holdOrAwait(std::uint64_t bytes, std::function<void()> onRoom);
        std::uint64_t held() const { return heldBytes; }
        std::uint64_t getLimit() const;

    private:
        std::shared_ptr<BufferBudget> budget;
        std::uint64_t heldBytes = 0;
        bool waiting = false;
    };

private:
    void await(const Share* share, std::function<void()> onRoom);
    void cancel(const Share* share);

    std::mutex waitersMutex;
    std::vector<std::pair<const Share*, std::function<void()>>> waiters;
    // Mirrors !waiters.empty(), for give.
    std::atomic<bool> anyWaiting{false};
};

} // namespace tessaron::websocket
