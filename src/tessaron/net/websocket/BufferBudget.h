#pragma once

// Internal header: a WebSocketServer's own.

#include "tessaron/core/ByteBudget.h"
#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>
#include <deque>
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
// A share that must not go on without room (a reader that stops reading instead) waits its turn
// for it (Share::growInTurn): the room freed anywhere is taken for the waiting shares in the order
// they asked, so a share that needs more than the ones behind it is not passed over for ever.
//
// Threads: any; the total is one atomic counter, and the waiting shares are guarded by a mutex
// (taken by growInTurn, and by a give, to serve them); holdOrAwait's waiters are a list under a
// mutex of their own that no give takes while nobody waits.
class TESSARON_API BufferBudget : public ByteBudget {
    // A share's wait for room.
    struct Wait;

public:
    using ByteBudget::ByteBudget;

    // Gives back bytes taken before, takes what it can of them for the shares waiting in turn,
    // and tells every Share waiting in holdOrAwait (on this thread, outside the mutexes).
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

        // Grows the part by bytes within ceiling, after the shares already waiting: true when done
        // now. Otherwise the part waits its turn, and onRoom runs once the bytes have been taken for
        // it, on the thread that freed them (so it only hands over: it may not call this share);
        // claim then adds them to the part. One wait at a time.
        bool growInTurn(std::uint64_t bytes, std::uint64_t ceiling, std::function<void()> onRoom);
        // True, with the bytes added, once they have been taken for the wait; false while it waits
        // (or none does).
        bool claim();
        // Ends the wait: bytes taken for it go back.
        void stopWaiting();

    private:
        std::shared_ptr<BufferBudget> budget;
        std::uint64_t heldBytes = 0;
        std::shared_ptr<Wait> wait;
        bool waiting = false;
    };

private:
    void await(const Share* share, std::function<void()> onRoom);
    void cancel(const Share* share);

    // Under mutex: the shares waiting, in the order they asked.
    std::deque<std::shared_ptr<Wait>> waiting;
    std::mutex mutex;
    std::mutex waitersMutex;
    std::vector<std::pair<const Share*, std::function<void()>>> waiters;
    // Mirrors !waiters.empty(), for give.
    std::atomic<bool> anyWaiting{false};
};

} // namespace tessaron::websocket
