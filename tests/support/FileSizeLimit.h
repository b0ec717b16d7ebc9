#pragma once

#include <cstddef>

#include <sys/resource.h>

namespace tessaron::test {

// Lowers this process's file-size limit while it lives, so that writes past that many bytes
// fail (EFBIG, with SIGXFSZ ignored) after the file was created: a full disk on demand.
//
//   {
//       FileSizeLimit limit(1024);
//       ... write more than 1024 bytes and expect the failure ...
//   }
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes);
    ~FileSizeLimit();

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous {};
};

} // namespace tessaron::test
