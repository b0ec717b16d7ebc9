#pragma once

#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace tessaron {

// A number of bytes that many holders share up to a limit (memory that unfinished bodies buffer,
// disk that unfinished uploads fill): a take that would pass it is refused, so a crowd of holders
// cannot together take more than the limit.
//
// Threads: safe for any number at once (one atomic count).
class TESSARON_API ByteBudget {
public:
    explicit ByteBudget(std::uint64_t limit) : limit(limit) {}

    // Takes bytes when what is in use stays within ceiling (at most the limit) with them; false,
    // and nothing taken, otherwise.
    bool take(std::uint64_t bytes, std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max());
    // Gives back bytes taken before.
    void give(std::uint64_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }
    std::uint64_t getLimit() const { return limit; }
    std::uint64_t inUse() const { return used.load(std::memory_order_relaxed); }

private:
    const std::uint64_t limit;
    std::atomic<std::uint64_t> used{0};
};

} // namespace tessaron
