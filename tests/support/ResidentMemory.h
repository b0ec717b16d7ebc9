#pragma once

#include <cstddef>

namespace tessaron::test {

// The resident memory of this process, in bytes (0 when /proc cannot tell): a server in the
// test's own process shows what a peer makes it hold.
std::size_t residentBytes();

} // namespace tessaron::test
