#include "tessaron/net/websocket/BufferBudget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaron::websocket {

struct BufferBudget::Wait {
    std::uint64_t bytes = 0;
    std::uint64_t ceiling = 0;
    std::function<void()> onRoom;
    // Under the budget's mutex: the bytes have been taken for it.
    bool taken = false;
};

void BufferBudget::give(std::uint64_t bytes) {
    ByteBudget::give(bytes);
    // A share queues under the mutex after its take failed, and this give takes the mutex after
    // its bytes are back: either that take saw them, or this sees the share waiting.
    std::vector<std::function<void()>> served;
    {
        std::lock_guard<std::mutex> lock(mutex);
        while (!waiting.empty() && take(waiting.front()->bytes, waiting.front()->ceiling)) {
            waiting.front()->taken = true;
            served.push_back(std::move(waiting.front()->onRoom));
            waiting.pop_front();
        }
    }
    // Outside the lock: a handler may free or ask for room itself.
    for (auto& onRoom : served) {
        onRoom();
    }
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
    stopWaiting();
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

bool BufferBudget::Share::growInTurn(std::uint64_t bytes, std::uint64_t ceiling, std::function<void()> onRoom) {
    if (!budget) {
        heldBytes += bytes;
        return true;
    }
    std::lock_guard<std::mutex> lock(budget->mutex);
    if (budget->waiting.empty() && budget->take(bytes, ceiling)) {
        heldBytes += bytes;
        return true;
    }
    wait = std::make_shared<Wait>();
    wait->bytes = bytes;
    wait->ceiling = ceiling;
    wait->onRoom = std::move(onRoom);
    budget->waiting.push_back(wait);
    return false;
}

bool BufferBudget::Share::claim() {
    if (!wait) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(budget->mutex);
        if (!wait->taken) {
            return false;
        }
    }
    heldBytes += wait->bytes;
    wait.reset();
    return true;
}

void BufferBudget::Share::stopWaiting() {
    if (!wait) {
        return;
    }
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(budget->mutex);
        taken = wait->taken;
        auto& queue = budget->waiting;
        queue.erase(std::remove(queue.begin(), queue.end(), wait), queue.end());
    }
    const std::uint64_t bytes = wait->bytes;
    wait.reset();
    // Given back also when it was not taken: a share behind this one may fit now.
    budget->give(taken ? bytes : 0);
}

} // namespace tessaron::websocket
