#pragma once

#include <cstddef>
#include <string_view>

namespace tessaron {

// libstdc++'s std::regex matcher recurses once per input character, so a long enough text
// overflows the stack of the thread that matches it. Measured on an 8 MiB thread stack (a network
// thread's): about 6,370 characters under AddressSanitizer + UBSan at -O1, 21,870 under
// ThreadSanitizer at -O1, 26,180 in a plain -O2 build. Every match of outside input (request
// targets, URLs, handshake header lines) is refused above this length, a third of the worst case.
inline constexpr std::size_t maxRegexInputLength = 2048;

inline bool fitsRegexInputLimit(std::string_view text) {
    return text.size() <= maxRegexInputLength;
}

} // namespace tessaron
