#pragma once

// What the example hosts share.

#include "tessaron/core/Result.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace tessaron::examples {

// A fresh private directory under $TMPDIR (or /tmp), removed when the host ends.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessaron-example-XXXXXX";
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

} // namespace tessaron::examples
