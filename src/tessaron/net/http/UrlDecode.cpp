/*
 * Decodes percent escapes and plus signs of a URL-encoded text in one pass, byte by byte.
 */
#include "tessaron/net/http/UrlDecode.h"

#include <cstdlib>

namespace tessaron::http {

std::string urlDecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const char digits[3] = {text[i + 1], text[i + 2], '\0'};
            char* end = nullptr;
            const long value = std::strtol(digits, &end, 16);
            // Only when both characters were read: "%41" gives "A", while "%zz" or "%0x" (strtol
            // stops after the "0") keeps the "%" and the next characters are copied as they come.
            if (end == digits + 2) {
                decoded.push_back(static_cast<char>(value & 0xFF));
                i += 2;
            } else {
                decoded.push_back('%');
            }
        } else if (c == '+') {
            decoded.push_back(' ');
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

} // namespace tessaron::http
