#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>

namespace tessaron::http {

// What a Range header asks of a file: the whole of it, one part (both ends inclusive), or
// nothing it holds.
struct ByteRange {
    enum class Outcome { Whole, Part, Unsatisfiable };
    Outcome outcome = Outcome::Whole;
    // Set for a Part only.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Reads a Range header value against a file of fileSize bytes, as RFC 9110 (14.1, 14.2) has it.
// A value that is not a byte-range set ("bytes=" in any letter case, then ranges "first-last",
// "first-" or "-suffix" of unsigned decimals, separated by commas with optional white space around
// them) is ignored: the whole file, as is a value naming another unit or none. Of the ranges, the
// first one the file can satisfy is the part: a first position inside the file (a last one past
// its end is cut to it), or a suffix above 0 (one longer than the file takes it whole). When none
// can ("bytes=-0", a first position at or past the end), it is unsatisfiable. An empty file is
// served whole to a suffix. A range whose last position comes before its first makes the value
// unreadable.
TESSARON_API ByteRange parseRangeHeader(const std::string& headerValue, std::uint64_t fileSize);

} // namespace tessaron::http
