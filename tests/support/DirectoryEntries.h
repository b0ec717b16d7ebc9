#pragma once

#include <string>
#include <vector>

namespace tessaron::test {

// The names of everything in a directory (hidden entries and subdirectories too), sorted, so that
// a test can compare what a writer left with a plain list.
std::vector<std::string> directoryEntries(const std::string& directory);

} // namespace tessaron::test
