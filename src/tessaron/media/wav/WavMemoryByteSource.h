#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/media/wav/WavByteSource.h"

#include <cstddef>
#include <cstdint>

namespace tessaron {

// The bytes of a WAV file held by the caller, who keeps them alive while this is used.
class TESSARON_API WavMemoryByteSource : public WavByteSource {
public:
    WavMemoryByteSource(const std::uint8_t* data, std::size_t size);

    std::uint64_t getSize() const override { return size; }
    bool readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) const override;
    // The bytes themselves, for copying samples without a read.
    const std::uint8_t* getData() const { return data; }

private:
    const std::uint8_t* data;
    std::size_t size;
};

} // namespace tessaron
