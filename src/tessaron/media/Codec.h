#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>

namespace tessaron {

// The audio file formats the library names. Only WAV is decoded and encoded; the others are
// named so that configurations can mention them, and every decoding and encoding path refuses
// them.
enum class Codec : std::int32_t {
    Wav = 0,
    Ogg = 1,
    Mp3 = 2,
    Apple = 3,
};

// Exact, case-sensitive match of "wav", "mp3", "ogg" and "apple". Any other text throws
// std::invalid_argument "Invalid codec string: <text>".
TESSARON_API Codec codecFromString(const std::string& text);
// "wav", "ogg", "mp3", "apple". Any other value throws std::invalid_argument
// "Invalid codec format: <value in decimal>".
TESSARON_API std::string codecToString(Codec codec);
// For file extensions ("WAV"): lower-cases a copy byte by byte, then codecFromString, whose
// exception then carries the lower-cased text.
TESSARON_API Codec codecFromStringIgnoringCase(const std::string& text);

} // namespace tessaron
