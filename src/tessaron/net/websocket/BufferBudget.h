#pragma once

// Internal header: a WebSocketServer's own.

#include "tessaron/core/ByteBudget.h"
#include "tessaron/core/Export.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace tessaron::websocket {

// The memory that every connection of a server may hold together for request bodies and
// WebSocket messages still arriving. Each connection holds a Share, which it resizes as what it
// buffers grows or ends, and which gives everything back when the connection goes.
//
// Threads: any; the total is one atomic counter.
class TESSARON_API BufferBudget : public ByteBudget {
public:
    using ByteBudget::ByteBudget;

    // One connection's part. Its owner's thread only; an empty one (no budget) holds anything.
    class Share {
    public:
        explicit Share(std::shared_ptr<BufferBudget> budget) : budget(std::move(budget)) {}
        ~Share() { hold(0); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Makes this connection's part bytes: false, and the part unchanged, when the growth does
        // not fit (within ceiling). Shrinking always succeeds.
        bool hold(std::uint64_t bytes, std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max());
        std::uint64_t held() const { return heldBytes; }
        std::uint64_t getLimit() const;

    private:
        std::shared_ptr<BufferBudget> budget;
        std::uint64_t heldBytes = 0;
    };
};

} // namespace tessaron::websocket
