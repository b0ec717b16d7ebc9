#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// Base64 with the standard alphabet and "=" padding, no line breaks. Stateless.
class TESSARON_API Base64 {
public:
    static std::string encodeString(const std::string& data);
    static std::string encode(const std::vector<uint8_t>& data);
    // Strict: the length must be a multiple of 4, only alphabet characters are allowed, and "="
    // only as the final one or two characters. Any other text throws std::runtime_error
    // "Failed to decode Base64 string." (no partial result). The bits that padding leaves over
    // are not checked.
    static std::vector<uint8_t> decode(const std::string& text);
};

} // namespace tessaron
