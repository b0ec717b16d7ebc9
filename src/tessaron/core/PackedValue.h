#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaron {

class TSAny;

// A TSAny written into caller-provided bytes without allocating, and read back into an equal
// TSAny elsewhere: how an event's data leaves an audio thread in a preallocated slot.
//
// Packs nothing, bool, the four integer kinds (each kept as its own type), float, double, text,
// vectors and maps, nested up to maxDepth levels. Callables and raw pointers have no packed form.
class TESSARON_API PackedValue {
public:
    // Levels of vectors and maps inside one another; a bound on the packer's recursion on the
    // audio thread's stack.
    static constexpr int maxDepth = 8;

    PackedValue() = delete;

    // Any thread: no allocation, no lock. The bytes written, or 0 when the value does not fit
    // or has no packed form (what was written is then meaningless).
    static std::size_t pack(const TSAny& value, std::span<std::uint8_t> out) noexcept;
    // The value packed into exactly these bytes.
    static TSAny unpack(std::span<const std::uint8_t> packed);
};

} // namespace tessaron
