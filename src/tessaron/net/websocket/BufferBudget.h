#pragma once

// Internal header: a WebSocketServer's own.

#include "tessaron/core/ByteBudget.h"
#include "tessaron/core/Export.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace tessaron::websocket {

// The memory that every connection of a server may hold together for request bodies and
// WebSocket messages still arriving. Each connection holds a Share, which it resizes as what it
// buffers grows or ends, and which gives everything back when the connection goes. Only shares
// take and give (the count is not a ByteBudget anyone else can reach), so every byte given back
// serves the shares that wait.
//
// A share that must not go on without room (a reader that stops reading instead) waits its turn
// for it (Share::growInTurn): the room freed anywhere is taken for the waiting shares in the order
// they asked, so a share that needs more than the ones behind it is not passed over for ever. A
// share asks within a ceiling (half the total, say): one that waits only while the total is above
// its ceiling holds back nobody of a higher ceiling, and nobody of its own or a lower one passes
// it. Nor does a growth that does not wait (hold).
//
// Threads: any; the count is one atomic counter, and the waiting shares are guarded by a mutex
// (taken by a growth, and by a give, to serve them).
class TESSARON_API BufferBudget {
    // A share's wait for room.
    struct Wait;

public:
    explicit BufferBudget(std::uint64_t limit) : total(limit) {}
    BufferBudget(const BufferBudget&) = delete;
    BufferBudget& operator=(const BufferBudget&) = delete;

    std::uint64_t getLimit() const { return total.getLimit(); }
    std::uint64_t inUse() const { return total.inUse(); }

    // One connection's part. Its owner's thread only; an empty one (no budget) holds anything.
    class Share {
    public:
        explicit Share(std::shared_ptr<BufferBudget> budget) : budget(std::move(budget)) {}
        // Stops waiting and gives everything back.
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Makes this connection's part bytes: false, and the part unchanged, when the growth does
        // not fit (within ceiling) or would pass a share that waits. Shrinking always succeeds.
        bool hold(std::uint64_t bytes, std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max());
        std::uint64_t held() const { return heldBytes; }
        std::uint64_t getLimit() const;

        // Grows the part by bytes within ceiling, in turn with the shares already waiting: true when
        // done now. Otherwise the part waits, and onRoom runs once the bytes have been taken for it,
        // on the thread that freed them (so it only hands over: it may not call this share nor wait);
        // claim then adds them to the part. One wait at a time.
        bool growInTurn(std::uint64_t bytes, std::uint64_t ceiling, std::function<void()> onRoom);
        bool isWaiting() const { return wait != nullptr; }
        // True, with the bytes added, once they have been taken for the wait; false while it waits
        // (or none does).
        bool claim();
        // Ends the wait: bytes taken for it go back.
        void stopWaiting();
        // Adds bytes of this part (all of it at most) to other's, a share of the same budget: the
        // bytes are not given back between.
        void handTo(Share& other, std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max());

    private:
        std::shared_ptr<BufferBudget> budget;
        std::uint64_t heldBytes = 0;
        std::shared_ptr<Wait> wait;
    };

private:
    // Under mutex: whether a share asking within ceiling may take before the waiting ones.
    bool passesWaiting(std::uint64_t ceiling) const;
    // Gives bytes back and takes what it can of the total for the waiting shares.
    void give(std::uint64_t bytes);

    ByteBudget total;
    // Under mutex: the shares waiting, in the order they asked.
    std::deque<std::shared_ptr<Wait>> waiting;
    std::mutex mutex;
};

} // namespace tessaron::websocket
