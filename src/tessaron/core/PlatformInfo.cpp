/*
 * Keeps the one registered platform provider in an atomic pointer and forwards the
 * temporary-directory question to it; also writes debug lines straight to standard error with the
 * POSIX write call.
 */
#include "tessaron/core/PlatformInfo.h"

#include <cerrno>

#include <unistd.h>

namespace tessaron {

std::atomic<PlatformInfoProvider*> PlatformInfo::provider{nullptr};

void PlatformInfo::setProvider(PlatformInfoProvider* newProvider) {
    // compare_exchange_strong replaces the pointer only while it is still null, so the first
    // registration wins and every later call changes nothing.
    PlatformInfoProvider* none = nullptr;
    provider.compare_exchange_strong(none, newProvider);
}

const char* PlatformInfo::getTemporaryDirectoryPath() {
    const PlatformInfoProvider* current = provider.load();
    return current == nullptr ? "" : current->getTemporaryDirectoryPath();
}

void writeDebugOutput(LogLevel, const std::string& message) {
    const std::string line = "[Tessaron] " + message + "\n";
    // One write keeps the line whole among other writers; loop only on a partial write.
    std::size_t written = 0;
    // write may accept fewer bytes than asked; the loop resumes at the offset already written,
    // retries when interrupted by a signal (EINTR) and gives up silently on any other error.
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

} // namespace tessaron
