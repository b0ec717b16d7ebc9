/*
 * Turns a client's file name into a name to store, and finds a free one in the upload directory.
 */
#include "tessaron/net/http/UploadNames.h"

#include <filesystem>
#include <system_error>

namespace tessaron::http {
namespace {

constexpr std::size_t maxFilenameLength = 255;

} // namespace

std::string sanitizeFilename(const std::string& name) {
    const std::size_t separator = name.find_last_of("/\\");
    std::string safe;
    // Example: "../up/a<tab>b.txt" keeps "a<tab>b.txt" after the last "/", then drops the tab
    // (byte 9), giving "ab.txt".
    for (const char c : separator == std::string::npos ? name : name.substr(separator + 1)) {
        if (static_cast<unsigned char>(c) >= 32) {
            safe += c;
        }
    }
    if (safe.size() > maxFilenameLength) {
        safe.resize(maxFilenameLength);
    }
    return safe;
}

std::string generateUniqueFilename(const std::string& directory, const std::string& name) {
    if (!entryExists(joinDirectory(directory, name))) {
        return name;
    }
    const std::size_t dot = name.rfind('.');
    // Example: "archive.tar.gz" splits into "archive.tar" and ".gz", so candidates run
    // "archive.tar_1.gz", "archive.tar_2.gz"; ".bashrc" gives "_1.bashrc".
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 1; n <= maxUniqueFilenameSuffix; ++n) {
        const std::string candidate = base + "_" + std::to_string(n) + extension;
        if (!entryExists(joinDirectory(directory, candidate))) {
            return candidate;
        }
    }
    return "";
}

bool entryExists(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as taken; a failure to
    // read the status counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string joinDirectory(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

} // namespace tessaron::http
