/*
 * Works out, once at construction, the private temporary directory the provider answers. The
 * system directory comes from TMPDIR or /tmp and "tessaron-<uid>" is joined to it. The constructor
 * first tries mkdir, then accepts an existing entry only if lstat shows an own directory, and
 * otherwise falls back to mkdtemp on that path as prefix. It logs each refusal or failure and
 * keeps the result as a string whose characters it hands out.
 */
#include "tessaron/core/PosixPlatformInfoProvider.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Logger.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

std::string systemTemporaryDirectory() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    // An unset or empty TMPDIR, or one that names no directory, falls back to /tmp.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0' && FileSystem::isDirectory(fromEnvironment)) {
        return fromEnvironment;
    }
    return "/tmp";
}

std::string joinName(const std::string& directory, const std::string& name) {
    // A separator is added only when the directory lacks a trailing one: "/tmp/" and "/tmp" both
    // join with "x" to "/tmp/x".
    return (!directory.empty() && directory.back() == '/') ? directory + name : directory + "/" + name;
}

// A directory (not a link to one) that only this user controls.
bool isOwnDirectory(const std::string& path) {
    struct stat info {};
    // lstat does not follow a final symbolic link, so a link to a directory fails S_ISDIR and is
    // refused.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

std::string makeFreshPrivateDirectory(const std::string& prefix) {
    std::string pattern = prefix + "-XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated
    // buffer of its own.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return {};
    }
    return std::string(buffer.data());
}

} // namespace

PosixPlatformInfoProvider* PosixPlatformInfoProvider::getInstance() {
    // Never destroyed: callers keep the path's characters for the life of the process.
    static PosixPlatformInfoProvider* sharedInstance = new PosixPlatformInfoProvider();
    return sharedInstance;
}

PosixPlatformInfoProvider::PosixPlatformInfoProvider() {
    const std::string privatePath =
        joinName(systemTemporaryDirectory(), "tessaron-" + std::to_string(::geteuid()));

    if (::mkdir(privatePath.c_str(), 0700) == 0) {
        ::chmod(privatePath.c_str(), 0700);  // exactly private, whatever the umask
        temporaryDirectoryPath = privatePath;
        return;
    }
    // Any mkdir failure other than EEXIST skips the ownership check and goes straight to the
    // mkdtemp fallback; errno is read before any other call can change it.
    if (errno == EEXIST) {
        if (isOwnDirectory(privatePath)) {
            temporaryDirectoryPath = privatePath;
            return;
        }
        Logger::warning("[PosixPlatformInfoProvider] Refusing temporary directory that is not a directory of this "
                        "user: " + privatePath);
    }

    // The refused or uncreatable path becomes the prefix: for uid 1000 under /tmp this makes
    // "/tmp/tessaron-1000-XXXXXX" with the X characters replaced.
    temporaryDirectoryPath = makeFreshPrivateDirectory(privatePath);
    if (temporaryDirectoryPath.empty()) {
        Logger::error("[PosixPlatformInfoProvider] Error getting temporary directory path");
    }
}

PosixPlatformInfoProvider::~PosixPlatformInfoProvider() = default;

const char* PosixPlatformInfoProvider::getTemporaryDirectoryPath() const {
    return temporaryDirectoryPath.c_str();
}

} // namespace tessaron
