/*
 * Serves reads from a byte array the caller holds, refusing any read that would run past its end.
 */
#include "tessaron/media/wav/WavMemoryByteSource.h"

#include <cstring>

namespace tessaron {

WavMemoryByteSource::WavMemoryByteSource(const std::uint8_t* data, std::size_t size)
    : data(data), size(data == nullptr ? 0 : size) {}

bool WavMemoryByteSource::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) const {
    // Written so no sum can wrap: offset 10 with count 5 on size 12 fails, as 5 > 12 - 10.
    if (offset > size || count > size - offset) {
        return false;
    }
    if (count > 0) {
        std::memcpy(destination, data + offset, count);
    }
    return true;
}

} // namespace tessaron
