#pragma once

// Internal header: the JSON reading's budget, for the library's own sources.

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaron {

// What the values read from a JSON text (TSAnyMap::jsonToMap) take in memory besides the
// characters of their texts, which stay within the JSON text itself (a text decoded from escapes
// keeps a buffer of at most its JSON text): each array's and object's containers, each element's
// slot, each member's map node, each text's string. A text of small values costs up to some 60
// times its size that way (arrays of one number), so a document above a fixed budget is refused
// before any value is built.
//
// The estimate reads the text's structure in one pass: brackets, commas, colons and strings
// outside strings. On valid JSON it covers the resident memory that reading adds besides the
// characters, and is at most twice it: measured with glibc on 64-bit Linux, reading takes from
// about half the estimate (numbers in arrays whose storage is sized up front) through 0.7-0.9
// (empty arrays and objects, texts, graph nodes) to all of it (numbers in arrays that grow). On
// invalid text it covers what the reading builds before it stops at the first error, since that
// part is valid.
//
// No state: any thread.
class TESSARON_API JsonDocumentCost {
public:
    // The budget of one document: some 900,000 numbers in arrays, 550,000 object members or
    // 400,000 empty objects, far more than a command or a graph holds, while reading even the
    // costliest shape up to it takes well under a second.
    static constexpr std::size_t maximumBytes = 67108864;

    // The bytes the values of text would take at most. Stops counting once the count is above
    // stopAbove (a costly text is refused on its first megabytes), and where nesting goes past
    // maxNestingDepth (the reading refuses such text before building anything deeper).
    static std::size_t estimate(std::string_view text, std::size_t stopAbove = SIZE_MAX);
    // Throws std::length_error "JSON document too costly: its values would take more than 64 MiB
    // in memory" when estimate(text) is above maximumBytes. Text too short to reach it is not
    // read.
    static void refuseCostly(std::string_view text);

    // What one array element (its slot, with the capacity that doubling leaves and the old slots
    // while the storage grows), one object member (its map node), an object (its containers), an
    // array (its containers) and the first storage of four slots of one that is not empty, and a
    // text value (its string) cost, as measured; a text longer than the 15 characters kept inline
    // takes a heap block of its characters and up to this much besides.
    static constexpr std::size_t elementBytes = 72;
    static constexpr std::size_t memberBytes = 120;
    static constexpr std::size_t objectBytes = 96;
    static constexpr std::size_t arrayBytes = 64;
    static constexpr std::size_t firstStorageBytes = 144;
    static constexpr std::size_t stringBytes = 48;
    static constexpr std::size_t longTextBytes = 24;
    static constexpr std::size_t inlineTextLength = 15;
    static constexpr std::size_t maxNestingDepth = 512;

    // The first character from next on that may end a run of text inside a JSON string: a quote, a
    // backslash, a control character or a byte past ASCII. Eight characters at a time: the text of
    // a command may be megabytes of Base64.
    static const char* skipPlainText(const char* next, const char* end);
};

} // namespace tessaron
