#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// Decides whether two WAV files hold the same audio within a tolerance, for tests and tools that
// compare a render with a reference. Nothing in the library calls it.
class TESSARON_API WavComparator {
public:
    // Reads both files whole (an unreadable file reads as no bytes) and compares their data.
    static bool compareFiles(const std::string& path1, const std::string& path2);
    // False when either does not decode.
    static bool compareData(const std::vector<std::uint8_t>& bytes1, const std::vector<std::uint8_t>& bytes2);
    // Interleaved samples; rates and channel counts are not compared. Exactly equal arrays pass.
    // Otherwise the last 48000 samples of the shorter array are left out, and the rest passes
    // when at most 1 % of its samples differ by more than 0.001; arrays too short to leave
    // anything to compare fail. Logs the statistics at error level.
    static bool compareSamples(const std::vector<float>& samples1, std::uint32_t sampleRate1,
                               std::uint32_t numberOfChannels1, const std::vector<float>& samples2,
                               std::uint32_t sampleRate2, std::uint32_t numberOfChannels2);
    // False as soon as one pair differs by more than the type's epsilon, in either direction (any
    // difference for 16-bit samples, 2^-23 for floats; a NaN differs from everything).
    static bool compareShortArrays(const short int* a, const short int* b, std::size_t count);
    static bool compareFloatArrays(const float* a, const float* b, std::size_t count);
};

} // namespace tessaron
