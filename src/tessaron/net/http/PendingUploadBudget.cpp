/*
 * Keeps one shared atomic byte count that reserve holds at or below a fixed limit.
 */
#include "tessaron/net/http/PendingUploadBudget.h"

namespace tessaron::http {

PendingUploadBudget::PendingUploadBudget(std::uint64_t limit) : maximum(limit) {}

bool PendingUploadBudget::reserve(std::uint64_t size) {
    std::uint64_t current = held.load();
    do {
        // The size > maximum test comes first so that maximum - size cannot wrap. With limit 100
        // and 60 held, reserving 50 fails.
        if (size > maximum || current > maximum - size) {
            return false;
        }
    } while (!held.compare_exchange_weak(current, current + size));
    return true;
}

void PendingUploadBudget::release(std::uint64_t size) {
    held.fetch_sub(size);
}

std::uint64_t PendingUploadBudget::pending() const {
    return held.load();
}

std::uint64_t PendingUploadBudget::limit() const {
    return maximum;
}

} // namespace tessaron::http
