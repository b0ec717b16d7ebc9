#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::test {

// The bytes as a string of the same bytes, for comparisons with text.
std::string textOf(const std::vector<std::uint8_t>& bytes);

} // namespace tessaron::test
