/*
 * Lists a directory through FileSystem and sorts the names, so the result does not depend on the
 * order the file system returns them in.
 */
#include "support/DirectoryEntries.h"

#include "tessaron/core/FileSystem.h"

#include <algorithm>

namespace tessaron::test {

std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names = FileSystem::listDirectory(directory, true);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tessaron::test
