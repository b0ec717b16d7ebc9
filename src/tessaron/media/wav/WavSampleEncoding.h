#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>

namespace tessaron {

// How one sample is stored in a WAV file's data chunk (little-endian, interleaved).
enum class WavSampleEncoding {
    Unsigned8,  // PCM, offset binary: 128 is silence
    Signed16,
    Signed24,
    Signed32,
    Float32,    // IEEE float
    Float64,
};

TESSARON_API unsigned int bytesPerSample(WavSampleEncoding encoding);
TESSARON_API bool isFloatEncoding(WavSampleEncoding encoding);

// Converts count stored samples to float. Integers of N bits are divided by 2^(N-1), so the
// most negative value is exactly -1; float samples pass unchanged (64-bit ones rounded to float,
// finite values beyond float's range limited to it). Runs on any thread; allocates nothing.
TESSARON_API void decodeWavSamples(const std::uint8_t* stored, float* out, std::size_t count,
                                   WavSampleEncoding encoding);

} // namespace tessaron
