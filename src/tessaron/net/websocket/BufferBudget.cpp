#include "tessaron/net/websocket/BufferBudget.h"

#include <algorithm>

namespace tessaron::websocket {

bool BufferBudget::take(std::uint64_t bytes, std::uint64_t ceiling) {
    const std::uint64_t bound = std::min(ceiling, limit);
    std::uint64_t current = used.load(std::memory_order_relaxed);
    do {
        if (bytes > bound || current > bound - bytes) {
            return false;
        }
    } while (!used.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
    return true;
}

bool BufferBudget::Share::hold(std::uint64_t bytes, std::uint64_t ceiling) {
    if (!budget) {
        heldBytes = bytes;
        return true;
    }
    if (bytes == heldBytes) {
        return true;
    }
    if (bytes < heldBytes) {
        budget->give(heldBytes - bytes);
    } else if (!budget->take(bytes - heldBytes, ceiling)) {
        return false;
    }
    heldBytes = bytes;
    return true;
}

std::uint64_t BufferBudget::Share::getLimit() const {
    return budget ? budget->getLimit() : std::numeric_limits<std::uint64_t>::max();
}

} // namespace tessaron::websocket
