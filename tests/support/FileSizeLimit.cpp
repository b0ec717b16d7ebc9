/*
 * Lowers the soft file-size limit for the object's lifetime and restores the earlier limit
 * afterwards.
 */
#include "support/FileSizeLimit.h"

#include <csignal>
#include <stdexcept>

namespace tessaron::test {

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
    // By default SIGXFSZ ends the process; with it ignored, an oversized write fails with EFBIG
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &previous) != 0) {
        throw std::runtime_error("Could not read the file-size limit");
    }
    struct rlimit limited = previous;
    // Only the soft limit changes. The hard limit is kept, so the destructor may raise the soft
    // limit again.
    limited.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        throw std::runtime_error("Could not lower the file-size limit");
    }
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
}

} // namespace tessaron::test
