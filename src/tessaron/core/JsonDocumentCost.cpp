#include "tessaron/core/JsonDocumentCost.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaron {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

std::size_t JsonDocumentCost::estimate(std::string_view text, std::size_t stopAbove) {
    // Whether each open container is an object, outermost first.
    std::array<bool, maxNestingDepth + 1> isObject{};
    std::size_t depth = 0;
    // In an object, the next string is a key.
    bool keyNext = false;
    std::size_t bytes = 0;
    const char* next = text.data();
    const char* const end = next + text.size();
    while (next != end && bytes <= stopAbove) {
        const char c = *next++;
        switch (c) {
            case '"': {
                const char* const first = next;
                for (next = skipPlainText(next, end); next != end && *next != '"';
                     next = skipPlainText(next, end)) {
                    // An escape's second character never ends the string; escapes often come in
                    // runs.
                    while (next != end && *next == '\\') {
                        next += next + 1 != end ? 2 : 1;
                    }
                    if (next != end && *next != '"') {
                        ++next;
                    }
                }
                const bool isKey = depth > 0 && isObject[depth - 1] && keyNext;
                bytes += (isKey ? 0 : stringBytes) +
                         (static_cast<std::size_t>(next - first) > inlineTextLength ? longTextBytes : 0);
                keyNext = false;
                if (next != end) {
                    ++next;
                }
                break;
            }
            case '{':
            case '[':
                if (depth == maxNestingDepth) {
                    return bytes;
                }
                isObject[depth++] = c == '{';
                if (c == '{') {
                    bytes += objectBytes;
                } else {
                    // An empty array never allocates storage for its elements.
                    const char* const first = std::find_if_not(next, end, isBlank);
                    bytes += arrayBytes + (first != end && *first == ']' ? 0 : firstStorageBytes);
                }
                keyNext = c == '{';
                break;
            case '}':
            case ']':
                if (depth > 0) {
                    --depth;
                }
                break;
            case ',':
                if (depth > 0 && isObject[depth - 1]) {
                    keyNext = true;
                } else {
                    bytes += elementBytes;
                }
                break;
            case ':':
                bytes += memberBytes;
                keyNext = false;
                break;
            default:
                break;
        }
    }
    return bytes;
}

const char* JsonDocumentCost::skipPlainText(const char* next, const char* end) {
    // Per byte of a word: its top bit when the byte is below 0x20 or past ASCII, or equals a
    // quote or a backslash (the usual tests for a zero byte).
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t highBits = ones * 0x80;
    const auto zeroByte = [](std::uint64_t word) { return (word - ones) & ~word & highBits; };
    std::uint64_t word = 0;
    while (end - next >= static_cast<std::ptrdiff_t>(sizeof word)) {
        std::memcpy(&word, next, sizeof word);
        const std::uint64_t stops =
            zeroByte(word ^ (ones * '"')) | zeroByte(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word) | word;
        if ((stops & highBits) != 0) {
            break;
        }
        next += sizeof word;
    }
    while (next != end) {
        const auto c = static_cast<unsigned char>(*next);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            break;
        }
        ++next;
    }
    return next;
}

void JsonDocumentCost::refuseCostly(std::string_view text) {
    // No character costs more than an array's opening bracket.
    constexpr std::size_t costliestCharacter =
        std::max({arrayBytes + firstStorageBytes, objectBytes, memberBytes, elementBytes, stringBytes + longTextBytes});
    if (text.size() <= maximumBytes / costliestCharacter || estimate(text, maximumBytes) <= maximumBytes) {
        return;
    }
    throw std::length_error("JSON document too costly: its values would take more than " +
                            std::to_string(maximumBytes >> 20) + " MiB in memory");
}

} // namespace tessaron
