#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// The largest |sample|, from 0 (an empty array gives 0).
TESSARON_API float peakLevel(const float* samples, unsigned int count);
// sqrt(sum of squares / count) in single precision; 0 for count 0.
TESSARON_API float rmsLevel(const float* samples, unsigned int count);
// The same with the squares summed in float (no integer overflow) and the root truncated
// toward zero; at most 32767 (an all -32768 array would otherwise wrap to a negative level).
TESSARON_API short int rmsLevel(const short int* samples, unsigned int count);

} // namespace tessaron
