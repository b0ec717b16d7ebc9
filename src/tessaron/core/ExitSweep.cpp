/*
 * Keeps the process-wide record behind ExitSweep: a map from token to each created file's path,
 * device and inode, under one mutex. create opens with O_CREAT | O_EXCL and records the file,
 * remove unlinks it only while its name still holds that inode, and moveOut runs the caller's
 * rename under the lock before forgetting the file. The exit hooks sweep every recorded file and
 * set swept, after which create and moveOut refuse with ECANCELED.
 */
#include "tessaron/core/ExitSweep.h"

#include "tessaron/core/ProcessLifetime.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

class Registry {
public:
    struct File {
        std::string path;
        dev_t device;
        ino_t inode;
    };

    static Registry& get() {
        // Built once on first use and never deleted, so host threads still running while statics
        // are destroyed find it intact.
        static Registry* const registry = start();
        return *registry;
    }

    ExitSweep::Created create(const std::string& path, int flags, mode_t mode) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (swept) {
            // Refused before any open, with errno ECANCELED, which reasonFor turns into "the
            // process is exiting"; the descriptor stays -1.
            errno = ECANCELED;
            return {};
        }
        const int descriptor = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (descriptor < 0) {
            return {};
        }
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            const int error = errno;
            ::close(descriptor);
            ::unlink(path.c_str());  // created just now, by this call
            errno = error;
            return {};
        }
        // Tokens count from 1, so 0 stays free to mean no file, which remove ignores.
        const std::uint64_t token = ++lastToken;
        files.emplace(token, File{path, status.st_dev, status.st_ino});
        return {descriptor, token};
    }

    void remove(std::uint64_t token) {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = files.find(token);
        if (found != files.end()) {
            removeIfSame(found->second);
            files.erase(found);
        }
    }

    bool moveOut(std::uint64_t token, const std::function<bool()>& move) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (swept) {
            errno = ECANCELED;
            return false;
        }
        // move runs under the mutex, so the sweep cannot remove the file between the swept check
        // and the rename; when move fails the file stays recorded and is removed by remove or the
        // sweep.
        if (!move()) {
            return false;
        }
        files.erase(token);
        return true;
    }

private:
    static Registry* start() {
        auto* const made = new Registry;
        // Before the statics built earlier (the host's) are destroyed, and at quick_exit, which
        // runs no destructor at all.
        ProcessLifetime::runAtExit(&sweepAtExit);
        std::at_quick_exit(&sweepAtExit);
        return made;
    }

    static void sweepAtExit() { get().sweep(); }

    // Only the file created: another may have taken the name since.
    static void removeIfSame(const File& file) {
        struct stat status {};
        // lstat does not follow a symlink now at the name, and the device and inode must both
        // match the ones recorded at creation.
        if (::lstat(file.path.c_str(), &status) == 0 && status.st_dev == file.device && status.st_ino == file.inode) {
            ::unlink(file.path.c_str());
        }
    }

    // The first of exit and quick_exit sweeps; a second finds nothing.
    void sweep() {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set first, so any create or moveOut that waited on the mutex finds the process exiting.
        swept = true;
        for (const auto& [token, file] : files) {
            removeIfSame(file);
        }
        files.clear();
    }

    std::mutex mutex;
    std::unordered_map<std::uint64_t, File> files;
    std::uint64_t lastToken = 0;
    bool swept = false;
};

} // namespace

ExitSweep::Created ExitSweep::create(const std::string& path, int flags, mode_t mode) {
    return Registry::get().create(path, flags, mode);
}

void ExitSweep::remove(std::uint64_t token) noexcept {
    // Token 0 comes from a failed create and names nothing.
    if (token != 0) {
        Registry::get().remove(token);
    }
}

bool ExitSweep::moveOut(std::uint64_t token, const std::function<bool()>& move) {
    return Registry::get().moveOut(token, move);
}

std::string ExitSweep::reasonFor(int error) {
    return error == ECANCELED ? std::string("the process is exiting") : std::string(std::strerror(error));
}

} // namespace tessaron
