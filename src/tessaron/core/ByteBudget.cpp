/*
 * Takes bytes from the shared count with a compare-and-swap loop, refusing before adding anything
 * that would pass the lower of the ceiling and the limit.
 */
#include "tessaron/core/ByteBudget.h"

#include <algorithm>

namespace tessaron {

bool ByteBudget::take(std::uint64_t bytes, std::uint64_t ceiling) {
    const std::uint64_t bound = std::min(ceiling, limit);
    std::uint64_t current = used.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction so current + bytes cannot overflow: with bound 100, current 90
        // and bytes 20, the test 90 > 80 refuses.
        if (bytes > bound || current > bound - bytes) {
            return false;
        }
    } while (!used.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
    return true;
}

} // namespace tessaron
