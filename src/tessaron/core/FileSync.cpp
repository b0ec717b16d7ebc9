#include "tessaron/core/FileSync.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tessaron {
namespace {

std::atomic<FileSync::Hook> hook{nullptr};

bool sync(int descriptor, FileSync::Step step, const std::string& path) {
    if (const FileSync::Hook current = hook.load()) {
        if (const int failure = current(step, path); failure != 0) {
            errno = failure;
            return false;
        }
    }
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    // EINVAL: a file system that offers no sync for this kind of file; there is nothing more to do.
    return result == 0 || errno == EINVAL;
}

} // namespace

bool FileSync::syncData(int descriptor, const std::string& path) {
    return sync(descriptor, Step::Data, path);
}

bool FileSync::syncDirectory(const std::string& directory) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = sync(descriptor, Step::Directory, directory);
    const int failure = errno;  // the sync's, for the caller's message
    ::close(descriptor);
    errno = failure;
    return synced;
}

void FileSync::setHook(Hook newHook) {
    hook.store(newHook);
}

} // namespace tessaron
