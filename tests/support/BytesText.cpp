/*
 * Converts a byte vector into a string holding the same bytes.
 */
#include "support/BytesText.h"

namespace tessaron::test {

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace tessaron::test
