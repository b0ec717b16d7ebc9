#pragma once

#include "tessaron/audio/Limit.h"
#include "tessaron/core/Export.h"

#include <climits>

namespace tessaron {

// Scalar and array conversions between 16-bit, 32-bit integer and float samples, and G.711
// mu-law decoding. Nothing allocates; all of it runs on the audio thread.
// A NaN sample converts to integer 0 (converting it unguarded is undefined behaviour).

// limit(-1, 1, x) * 32767, truncated toward zero: -1 gives -32767, never -32768.
inline short int floatToShortSample(float x) {
    const float clamped = x == x ? limit(-1.0f, 1.0f, x) : 0.0f;
    return static_cast<short int>(clamped * 32767.0f);
}

// x / 32767: -32768 gives -1.0000305, slightly beyond -1.
inline float shortToFloatSample(short int x) { return static_cast<float>(x) / 32767.0f; }

// x / 2^31.
inline float int32ToFloatSample(int x) { return static_cast<float>(x) / 2147483648.0f; }

// limit(-1, 1, x) * 2^31, truncated toward zero; 1 gives 2147483647, -1 gives -2147483648.
inline int floatToInt32Sample(float x) {
    const float scaled = (x == x ? limit(-1.0f, 1.0f, x) : 0.0f) * 2147483648.0f;
    return scaled >= 2147483648.0f ? INT_MAX : static_cast<int>(scaled);
}

// floatToInt32Sample(shortToFloatSample(x)).
inline int shortToInt32Sample(short int x) { return floatToInt32Sample(shortToFloatSample(x)); }

// The G.711 mu-law expansion scaled to 16 bits (0x00 gives -32124, 0x80 gives 32124).
TESSARON_API short int muLawToShort(unsigned char code);

// Array forms: count samples from in to out, in order; each answers count.
TESSARON_API unsigned int floatToShortSamples(const float* in, short int* out, unsigned int count);
// in and out may be the same memory (same sample width).
TESSARON_API unsigned int int32ToFloatSamples(const int* in, float* out, unsigned int count);
TESSARON_API unsigned int floatToInt32Samples(const float* in, int* out, unsigned int count);
// In place (in and out at one address) it runs from the last sample down, so the wider output
// never overwrites input not yet read; the memory must hold count ints.
TESSARON_API void shortToInt32Samples(const short int* in, int* out, unsigned int count);
// Into separate memory: x / 32767 (unclamped). In place (the memory holds count floats): through
// 32-bit integers, so -32768 gives exactly -1 and 32767 gives 1.
TESSARON_API unsigned int shortToFloatSamples(const short int* in, float* out, unsigned int count);
// From the last index down, so in and out may be the same memory.
TESSARON_API void muLawToShortArray(const unsigned char* in, short int* out, int count);
// Decodes into out (which must hold count floats; in may be the same memory), then converts in
// place to float.
TESSARON_API unsigned int muLawToFloatArray(const unsigned char* in, float* out, int count);

} // namespace tessaron
