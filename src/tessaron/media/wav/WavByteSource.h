#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>

namespace tessaron {

// Random access to the bytes of one WAV file, in memory or on disk, so that one parser serves
// both the whole-file decoder and the streaming reader.
class TESSARON_API WavByteSource {
public:
    virtual ~WavByteSource();

    virtual std::uint64_t getSize() const = 0;
    // Exactly count bytes from offset; false when they are not all there.
    virtual bool readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) const = 0;
};

} // namespace tessaron
