#include "tessaron/net/websocket/BufferBudget.h"

namespace tessaron::websocket {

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
