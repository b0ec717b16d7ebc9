#include "tessaron/core/PendingFile.h"

#include "tessaron/core/ExitSweep.h"
#include "tessaron/core/FileSync.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {
namespace {

// Unique within the process; the process ID makes the names unique across processes.
std::atomic<std::uint64_t> temporaryCounter{0};

struct CreatedFile {
    std::string path;
    int descriptor = -1;
    std::uint64_t sweepToken = 0;
};

// Creates an empty file of a fresh name in the directory, removed by the process's exit unless
// moved or removed before; no path when none can be made (also once the process is exiting).
CreatedFile createTemporaryFile(const std::string& directory) {
    const std::string prefix = (directory.empty() ? std::string(".") : directory) +
                               (directory.empty() || directory.back() != '/' ? "/" : "") + ".tessaron-pending-" +
                               std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + std::to_string(temporaryCounter++);
        const ExitSweep::Created created = ExitSweep::create(candidate, O_WRONLY | O_CLOEXEC, 0666);
        if (created.descriptor >= 0) {
            return {candidate, created.descriptor, created.token};
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// A rename that never replaces: renameat2 where the file system offers it, else a hard link
// (which fails on an existing name just the same) followed by removing the old name.
PendingFile::MoveOutcome renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return PendingFile::MoveOutcome::Moved;
    }
    if (errno == EEXIST) {
        return PendingFile::MoveOutcome::DestinationExists;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return PendingFile::MoveOutcome::Failed;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? PendingFile::MoveOutcome::DestinationExists : PendingFile::MoveOutcome::Failed;
    }
    ::unlink(from.c_str());
    return PendingFile::MoveOutcome::Moved;
}

// A name a replacing move may take over: nothing there, a file, or a link (the link itself goes).
// Renaming over a device or a pipe would swap a special file for an ordinary one.
// False with errno set: the lstat's, or EEXIST for a special file.
bool replaceable(const std::string& destination) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
        return true;
    }
    errno = EEXIST;
    return false;
}

} // namespace

std::string PendingFile::directoryOf(const std::string& destination) {
    const std::size_t slash = destination.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : destination.substr(0, slash);
}

PendingFile::PendingFile(const std::string& directory) {
    const CreatedFile created = createTemporaryFile(directory);
    if (created.descriptor < 0) {
        return;
    }
    temporaryPath = created.path;
    sweepToken = created.sweepToken;
    file = ::fdopen(created.descriptor, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(created.descriptor);
        discard();
        errno = error;
    }
}

PendingFile::~PendingFile() {
    discard();
}

bool PendingFile::isOpen() const {
    return file != nullptr;
}

bool PendingFile::write(const std::uint8_t* data, std::size_t size) {
    if (file == nullptr || writeFailed) {
        return false;
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        writeFailed = true;
    }
    return !writeFailed;
}

bool PendingFile::close() {
    if (file == nullptr) {
        return closedCleanly;
    }
    bool complete = !writeFailed && std::fflush(file) == 0 && FileSync::syncData(::fileno(file), temporaryPath);
    complete = std::fclose(file) == 0 && complete;
    file = nullptr;
    closedCleanly = complete;
    return closedCleanly;
}

PendingFile::MoveOutcome PendingFile::moveTo(const std::string& destination, bool replace) {
    if (temporaryPath.empty() || !close()) {
        return MoveOutcome::Failed;
    }
    if (FileSystem::isDirectory(destination)) {
        errno = EISDIR;
        return replace ? MoveOutcome::Failed : MoveOutcome::DestinationExists;
    }
    if (replace && !replaceable(destination)) {
        return MoveOutcome::Failed;
    }
    // Failed once the process is exiting: its sweep has removed the file, and nothing half done
    // (a render or an upload cut off by the exit) is put in place after it.
    MoveOutcome outcome = MoveOutcome::Failed;
    const bool moved = ExitSweep::moveOut(sweepToken, [&] {
        if (replace) {
            outcome = std::rename(temporaryPath.c_str(), destination.c_str()) == 0 ? MoveOutcome::Moved : MoveOutcome::Failed;
        } else {
            outcome = renameWithoutReplacing(temporaryPath, destination);
        }
        return outcome == MoveOutcome::Moved;
    });
    if (!moved) {
        return outcome;
    }
    temporaryPath.clear();
    sweepToken = 0;
    // The new file is complete under its name whatever follows: answering a failure now would
    // have a caller (or its client) write it again, under another name.
    const std::string directory = directoryOf(destination);
    if (!FileSync::syncDirectory(directory)) {
        Logger::error("[PendingFile] Could not sync the directory " + logSafe(directory) + " after moving " + logSafe(destination) +
                      " into it (" + std::strerror(errno) + "): the file is in place, but a power cut may undo the move.");
    }
    return MoveOutcome::Moved;
}

void PendingFile::discard() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    if (!temporaryPath.empty()) {
        // Only the file created; nothing once the exit's sweep has removed it.
        ExitSweep::remove(sweepToken);
        sweepToken = 0;
        temporaryPath.clear();
    }
}

} // namespace tessaron
