#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/FileInputStream.h"
#include "tessaron/media/wav/WavByteSource.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaron {

// The bytes of a WAV file on disk, read where asked. Regular files only (see FileInputStream).
class TESSARON_API WavFileByteSource : public WavByteSource {
public:
    // Throws std::runtime_error when the path is not a readable regular file.
    explicit WavFileByteSource(const std::string& path);

    std::uint64_t getSize() const override { return file.getSize(); }
    bool readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) const override {
        return file.readAt(offset, destination, count);
    }

private:
    FileInputStream file;
};

} // namespace tessaron
