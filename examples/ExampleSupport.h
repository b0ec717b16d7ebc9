#pragma once

// What the example hosts share: a scratch directory for the SDK, failures turned into
// exceptions, and graph files read as configuration maps.

#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace tessaron::example {

// A fresh private directory under $TMPDIR (or /tmp), removed when the host ends; empty path when
// none could be made.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& prefix) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) {
            path = buffer.data();
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string path;
};

template <typename T>
T valueOrThrow(const Result<T>& result) {
    if (result.isError()) {
        throw std::runtime_error(result.error().message);
    }
    return result.value();
}

inline void valueOrThrow(const Result<void>& result) {
    if (result.isError()) {
        throw std::runtime_error(result.error().message);
    }
}

inline TSAnyMap readGraphFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("Could not read the graph file " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return TSAnyMap::jsonToMap(text.str());
}

} // namespace tessaron::example
