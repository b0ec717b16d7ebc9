#pragma once

#include <algorithm>
#include <cstdint>

namespace tessaron {

// Where a walk through a loop region ended.
struct LoopRegionWalk {
    std::uint64_t position;  // where the next read starts
    std::uint64_t delivered;
    bool reachedEnd;         // the end was reached and nothing more comes (not looping, or an empty region)
};

// The one rule by which the sources move through [start, end): up to `wanted` units (samples or
// frames) from `position` on are delivered, but only while the position is below the end; a
// position at or past the end is the end reached, where a looping region wraps to its start (as
// often as needed, however short the region) and anything else ends. copy (from, count, at) is
// called for each run in order, `at` counting what was delivered before it.
template <typename Copy>
LoopRegionWalk walkLoopRegion(std::uint64_t position, std::uint64_t wanted, std::uint64_t start, std::uint64_t end,
                              bool looping, Copy&& copy) {
    std::uint64_t delivered = 0;
    for (;;) {
        if (position < end) {
            const std::uint64_t count = std::min(wanted - delivered, end - position);
            if (count == 0) {
                return {position, delivered, false};
            }
            copy(position, count, delivered);
            delivered += count;
            position += count;
        }
        if (position < end) {
            return {position, delivered, false};
        }
        if (!looping || start >= end) {
            return {position, delivered, true};
        }
        position = start;
        if (delivered == wanted) {
            return {position, delivered, false};
        }
    }
}

} // namespace tessaron
