/*
 * Creates a unique directory when constructed, hands out paths inside it, and removes the whole
 * tree when destroyed.
 */
#include "support/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tessaron::test {

TemporaryDirectory::TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessaron-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("Could not create a temporary test directory from " + pattern);
    }
    // Canonical, so tests may compare it with paths the library canonicalises.
    directoryPath = std::filesystem::canonical(buffer.data()).string();
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(directoryPath, ignored);
}

const std::string& TemporaryDirectory::path() const {
    return directoryPath;
}

std::string TemporaryDirectory::file(const std::string& name) const {
    return directoryPath + "/" + name;
}

} // namespace tessaron::test
