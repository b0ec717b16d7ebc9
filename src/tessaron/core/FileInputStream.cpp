/*
 * Opens a path read-only, accepting only regular files, and records the file's size, inode and
 * modification time at construction. readAt reads an exact byte range with pread, which leaves the
 * descriptor's file offset untouched, so reads need no shared position.
 */
#include "tessaron/core/FileInputStream.h"

#include "tessaron/core/Precondition.h"

#include <cerrno>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

int FileInputStream::openRegularFile(const std::string& path) {
    // Non-blocking so that a FIFO does not hang the caller until a writer appears (the flag
    // changes nothing for regular files).
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        return -1;
    }
    struct stat info {};
    // fstat on the opened descriptor checks the file actually opened, not whatever the name may
    // point to afterwards.
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(opened);
        return -1;
    }
    return opened;
}

FileInputStream::FileInputStream(const std::string& path) : descriptor(openRegularFile(path)) {
    struct stat info {};
    // A negative st_size is refused so that the cast to unsigned below cannot wrap.
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || info.st_size < 0) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        throw std::runtime_error("Could not open input stream for path: " + path);
    }
    size = static_cast<std::uint64_t>(info.st_size);
    identity = static_cast<std::uint64_t>(info.st_ino);
    modified = info.st_mtim;
}

FileInputStream::~FileInputStream() {
    ::close(descriptor);
}

bool FileInputStream::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) const {
    TESSARON_PRECONDITION(destination != nullptr || count == 0, false);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        // An offset past the largest off_t would turn negative when cast, so the read fails
        // instead.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return false;
        }
        const ssize_t got = ::pread(descriptor, destination + done, count - done, static_cast<off_t>(at));
        // A read interrupted by a signal is retried from the same point.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means end of file before count bytes, so a range running past the end fails rather
        // than returning part of it.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace tessaron
