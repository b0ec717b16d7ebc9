#include "tessaron/net/websocket/BufferBudget.h"

#include <algorithm>

namespace tessaron::websocket {

void BufferBudget::give(std::uint64_t bytes) {
    ByteBudget::give(bytes);
    if (!anyWaiting.load()) {
        return;
    }
    std::vector<std::pair<const Share*, std::function<void()>>> woken;
    {
        std::lock_guard<std::mutex> lock(waitersMutex);
        woken.swap(waiters);
        anyWaiting = false;
    }
    // In the order they began to wait: the earliest tries first.
    for (auto& waiter : woken) {
        waiter.second();
    }
}

void BufferBudget::await(const Share* share, std::function<void()> onRoom) {
    std::lock_guard<std::mutex> lock(waitersMutex);
    const auto found = std::find_if(waiters.begin(), waiters.end(), [share](const auto& waiter) {
        return waiter.first == share;
    });
    if (found != waiters.end()) {
        found->second = std::move(onRoom);
        return;
    }
    waiters.emplace_back(share, std::move(onRoom));
    anyWaiting = true;
}

void BufferBudget::cancel(const Share* share) {
    std::function<void()> released;
    std::lock_guard<std::mutex> lock(waitersMutex);
    const auto found = std::find_if(waiters.begin(), waiters.end(), [share](const auto& waiter) {
        return waiter.first == share;
    });
    if (found != waiters.end()) {
        released = std::move(found->second);
        waiters.erase(found);
        anyWaiting = !waiters.empty();
    }
    // released goes after the lock guard (declared first, destroyed last).
}

BufferBudget::Share::~Share() {
    if (waiting) {
        budget->cancel(this);
    }
    hold(0);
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

bool BufferBudget::Share::holdOrAwait(std::uint64_t bytes, std::function<void()> onRoom) {
    if (hold(bytes)) {
        if (std::exchange(waiting, false)) {
            budget->cancel(this);
        }
        return true;
    }
    budget->await(this, std::move(onRoom));
    waiting = true;
    // Bytes given back between the refusal and the wait told nobody: look again.
    if (hold(bytes)) {
        waiting = false;
        budget->cancel(this);
        return true;
    }
    return false;
}

std::uint64_t BufferBudget::Share::getLimit() const {
    return budget ? budget->getLimit() : std::numeric_limits<std::uint64_t>::max();
}

} // namespace tessaron::websocket
