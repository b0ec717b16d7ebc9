#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>

namespace tessaron::http {

// One byte range of a file, both ends inclusive; start and end are 0 unless valid.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool valid = false;
};

// Reads a Range header value of the single form "bytes=first-last", "bytes=first-" or
// "bytes=-suffix" against a file of fileSize bytes. Numbers are unsigned decimals (leading
// white space skipped, reading stops at the first non-digit, so in "0-5,10-20" only 0-5
// counts). A suffix of 0 or longer than the file selects the whole file; a last position past
// the end is cut to the end. Invalid: no "bytes=" prefix, no "-", no digits, a number above
// 64 bits, a start at or past the end, a last position before the start, an empty file.
TESSARON_API ByteRange parseRangeHeader(const std::string& headerValue, std::uint64_t fileSize);

} // namespace tessaron::http
