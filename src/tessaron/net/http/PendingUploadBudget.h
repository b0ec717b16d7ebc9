#pragma once

#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>

namespace tessaron::http {

// The disk that a server's uploads hold in files not yet moved into place, counted together:
// a write that would take the total past the limit is refused, so that a crowd of uploads cannot
// fill the disk with files no one has finished sending.
//
// Threads: safe for any number at once (one atomic count).
class TESSARON_API PendingUploadBudget {
public:
    explicit PendingUploadBudget(std::uint64_t limit);

    // Counts size more bytes as pending; false (nothing counted) when that would pass the limit.
    bool reserve(std::uint64_t size);
    // Bytes no longer pending: moved into place or removed.
    void release(std::uint64_t size);
    std::uint64_t pending() const;
    std::uint64_t limit() const;

private:
    const std::uint64_t maximum;
    std::atomic<std::uint64_t> held{0};
};

} // namespace tessaron::http
