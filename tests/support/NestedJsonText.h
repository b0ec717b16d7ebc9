#pragma once

#include <cstddef>
#include <string>

namespace tessaron::test {

// JSON texts of the same size and two shapes, for checking that reading costs in proportion to
// the text. Both are one map {"a": ...} holding arrays of the given number text.

// {"a":[[[ ... [innerCount numbers], 15 numbers ], 15 numbers ] ...]} with `levels` arrays: each
// level's array holds the next level first, so every later element grows an array that already
// holds all below it.
inline std::string nestedArraysText(const std::string& number, std::size_t levels, std::size_t innerCount) {
    std::string text = "{\"a\":" + std::string(levels, '[');
    for (std::size_t i = 0; i < innerCount; ++i) {
        text += (i == 0 ? "" : ",") + number;
    }
    text += ']';
    for (std::size_t level = 1; level < levels; ++level) {
        for (int i = 0; i < 15; ++i) {
            text += ',' + number;
        }
        text += ']';
    }
    return text + '}';
}

// {"a":[numbers]} of exactly `length` characters, padded with blanks.
inline std::string flatArrayText(const std::string& number, std::size_t length) {
    std::string text = "{\"a\":[" + number;
    while (text.size() + number.size() + 3 <= length) {
        text += ',' + number;
    }
    text += "]}";
    text.resize(length, ' ');
    return text;
}

} // namespace tessaron::test
