#include "tessaron/core/DirectoryConfinement.h"

#include <filesystem>
#include <system_error>

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Empty when the platform cannot tell.
fs::path canonicalForm(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return {};
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return {};
    }
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? fs::path() : canonical;
}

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

bool isPathWithinDirectory(const std::string& path, const std::string& directory) {
    if (directory.empty()) {
        return false;
    }
    const fs::path candidate = canonicalForm(path);
    const fs::path allowed = canonicalForm(directory);
    return !candidate.empty() && !allowed.empty() && liesWithin(candidate, allowed);
}

} // namespace tessaron
