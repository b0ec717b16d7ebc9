#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace tessaron {

// One regular file opened for reading at any offset, for readers that take a file piece by
// piece instead of whole (streamed audio).
//
// Only regular files open: a directory, a device or a FIFO is refused without blocking, so a
// path from outside cannot hang the caller. The size is taken once, at opening. One thread at
// a time; the file closes with the object.
class TESSARON_API FileInputStream {
public:
    // Throws std::runtime_error "Could not open input stream for path: <path>" when the path is
    // not a readable regular file.
    explicit FileInputStream(const std::string& path);
    ~FileInputStream();

    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    // The descriptor of a regular file opened read-only, or -1 for anything else.
    static int openRegularFile(const std::string& path);

    std::uint64_t getSize() const { return size; }
    // The file's identity (its inode) and its modification time, taken with the size at opening:
    // what tells the file read from another that took its name since.
    std::uint64_t getIdentity() const { return identity; }
    const std::timespec& getModificationTime() const { return modified; }
    // Reads exactly count bytes from offset. False when fewer could be read (the file shrank,
    // or an I/O error); the destination's content is then unspecified.
    bool readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) const;

private:
    int descriptor = -1;
    std::uint64_t size = 0;
    std::uint64_t identity = 0;
    std::timespec modified{};
};

} // namespace tessaron
