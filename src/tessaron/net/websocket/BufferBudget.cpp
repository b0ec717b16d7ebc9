#include "tessaron/net/websocket/BufferBudget.h"

#include "tessaron/core/Precondition.h"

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

bool BufferBudget::passesWaiting(std::uint64_t ceiling) const {
    const std::uint64_t bound = std::min(ceiling, total.getLimit());
    return std::all_of(waiting.begin(), waiting.end(), [this, bound](const std::shared_ptr<Wait>& other) {
        return std::min(other->ceiling, total.getLimit()) < bound;
    });
}

void BufferBudget::give(std::uint64_t bytes) {
    total.give(bytes);
    // A share queues under the mutex after its take failed, and this give takes the mutex after
    // its bytes are back: either that take saw them, or this sees the share waiting.
    std::vector<std::function<void()>> served;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A wait is served only when every one before it that stays has a lower ceiling.
        std::uint64_t lowestStaying = std::numeric_limits<std::uint64_t>::max();
        bool anyStaying = false;
        for (auto next = waiting.begin(); next != waiting.end();) {
            Wait& candidate = **next;
            const std::uint64_t bound = std::min(candidate.ceiling, total.getLimit());
            if ((!anyStaying || bound > lowestStaying) && total.take(candidate.bytes, candidate.ceiling)) {
                candidate.taken = true;
                served.push_back(std::move(candidate.onRoom));
                next = waiting.erase(next);
                continue;
            }
            anyStaying = true;
            lowestStaying = std::min(lowestStaying, bound);
            ++next;
        }
    }
    // Outside the lock: a handler may free or ask for room itself.
    for (auto& onRoom : served) {
        onRoom();
    }
}

BufferBudget::Share::~Share() {
    stopWaiting();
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
        const std::uint64_t freed = heldBytes - bytes;
        heldBytes = bytes;
        budget->give(freed);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(budget->mutex);
        if (!budget->passesWaiting(ceiling) || !budget->total.take(bytes - heldBytes, ceiling)) {
            return false;
        }
    }
    heldBytes = bytes;
    return true;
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
    if (budget->passesWaiting(ceiling) && budget->total.take(bytes, ceiling)) {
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
    std::function<void()> unserved;
    {
        std::lock_guard<std::mutex> lock(budget->mutex);
        taken = wait->taken;
        unserved = std::move(wait->onRoom);
        auto& queue = budget->waiting;
        queue.erase(std::remove(queue.begin(), queue.end(), wait), queue.end());
    }
    const std::uint64_t bytes = wait->bytes;
    wait.reset();
    // Given back also when it was not taken: a share behind this one may go first now.
    budget->give(taken ? bytes : 0);
}

void BufferBudget::Share::handTo(Share& other, std::uint64_t bytes) {
    TESSARON_PRECONDITION(other.budget == budget);
    const std::uint64_t handed = std::min(bytes, heldBytes);
    heldBytes -= handed;
    other.heldBytes += handed;
}

} // namespace tessaron::websocket
