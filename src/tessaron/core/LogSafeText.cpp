#include "tessaron/core/LogSafeText.h"

#include <algorithm>
#include <cstdint>

namespace tessaron {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& safe, unsigned char byte) {
    safe += "\\x";
    safe += hexDigits[byte >> 4];
    safe += hexDigits[byte & 0xF];
}

// Every code point escaped here lies below U+10000.
void appendCodePointEscape(std::string& safe, std::uint32_t codePoint) {
    safe += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        safe += hexDigits[(codePoint >> shift) & 0xF];
    }
}

// The length (2 to 4) of the well-formed UTF-8 sequence that starts at text[at], with its code
// point; 0 when none does (a stray byte, an overlong form, a surrogate, a sequence cut short).
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // The range of the second byte, narrower after some leads.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return length;
}

// C1 controls, the line and paragraph separators, and the marks and overrides that reorder text
// on display.
bool breaksOrReordersLines(std::uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
           codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendAsciiByte(std::string& safe, unsigned char byte) {
    switch (byte) {
    case '\n':
        safe += "\\n";
        return;
    case '\r':
        safe += "\\r";
        return;
    case '\t':
        safe += "\\t";
        return;
    case '\\':
        safe += "\\\\";
        return;
    default:
        if (byte < 0x20 || byte == 0x7F) {
            appendByteEscape(safe, byte);
        } else {
            safe += static_cast<char>(byte);
        }
    }
}

} // namespace

std::string logSafe(std::string_view text) {
    const std::size_t limit = std::min(text.size(), maxLoggedTextBytes);
    std::string safe;
    safe.reserve(limit + 32);
    std::size_t at = 0;
    while (at < limit) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            appendAsciiByte(safe, byte);
            ++at;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(text, at, codePoint);
        if (length == 0) {
            appendByteEscape(safe, byte);
            ++at;
            continue;
        }
        if (at + length > limit) {
            break;  // the cut would split this character
        }
        if (breaksOrReordersLines(codePoint)) {
            appendCodePointEscape(safe, codePoint);
        } else {
            safe.append(text.substr(at, length));
        }
        at += length;
    }
    if (at < text.size()) {
        safe += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return safe;
}

} // namespace tessaron
