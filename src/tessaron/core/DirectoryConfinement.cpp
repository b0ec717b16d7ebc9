#include "tessaron/core/DirectoryConfinement.h"

#include <filesystem>
#include <system_error>

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Links followed in one path before it counts as a loop (the kernel's own limit).
constexpr int maxLinkHops = 40;

// Appends the relative path's components to the resolved directory `resolved`, following every
// symbolic link met on the way, also one whose target does not exist (a write through it would
// create the target), and applying ".." to what a link led to. False on a loop or a failure.
bool walkResolved(fs::path& resolved, const fs::path& relative, int& hops) {
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path next = resolved / part;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(next, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return false;
        }
        if (!fs::is_symlink(status)) {
            resolved = next;
            continue;
        }
        if (++hops > maxLinkHops) {
            return false;
        }
        const fs::path target = fs::read_symlink(next, error);
        if (error) {
            return false;
        }
        if (target.is_absolute()) {
            resolved = target.root_path();
        }
        if (!walkResolved(resolved, target.relative_path(), hops)) {
            return false;
        }
    }
    return true;
}

// The absolute form with every symbolic link followed (also in the part that does not exist yet)
// and "." and ".." folded; empty when the platform cannot tell (which denies access). A path
// with a NUL byte is denied too: the system would open only the part before it, not what was checked.
fs::path canonicalForm(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return {};
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return {};
    }
    fs::path resolved = absolute.root_path();
    int hops = 0;
    return walkResolved(resolved, absolute.relative_path(), hops) ? resolved : fs::path();
}

// True when the candidate is the directory or lies below it, compared component by component
// (so /a/user2 does not lie within /a/user).
bool liesWithin(const fs::path& candidate, const fs::path& directory) {
    auto candidatePart = candidate.begin();
    for (const fs::path& part : directory) {
        if (part.empty()) {
            continue;  // the empty final element of a path ending in "/"
        }
        if (candidatePart == candidate.end() || *candidatePart != part) {
            return false;
        }
        ++candidatePart;
    }
    return true;
}

} // namespace

std::string canonicalPathForm(const std::string& path) { return canonicalForm(path).string(); }

bool isPathWithinDirectory(const std::string& path, const std::string& directory) {
    if (directory.empty()) {
        return false;
    }
    const fs::path candidate = canonicalForm(path);
    const fs::path allowed = canonicalForm(directory);
    return !candidate.empty() && !allowed.empty() && liesWithin(candidate, allowed);
}

} // namespace tessaron
