#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// Mixes all channels into one, for T = short int and float. Per frame the channels are summed in
// a float accumulator in channel order, times 1 / numberOfChannels when normalize, and clamped to
// the sample type's range (float: an infinite mix becomes +-3.4028235e38; short int: truncated
// toward zero, then clamped to -32768 .. 32767). One channel is copied.
template <typename T>
TESSARON_API void mixPlanarToMono(const T* const* in, T* out, unsigned int numberOfChannels,
                                  unsigned int numberOfFrames, bool normalize);
template <typename T>
TESSARON_API void mixInterleavedToMono(const T* in, T* out, unsigned int numberOfChannels,
                                       unsigned int numberOfFrames, bool normalize);

extern template void mixPlanarToMono<short int>(const short int* const*, short int*, unsigned int, unsigned int,
                                                bool);
extern template void mixPlanarToMono<float>(const float* const*, float*, unsigned int, unsigned int, bool);
extern template void mixInterleavedToMono<short int>(const short int*, short int*, unsigned int, unsigned int, bool);
extern template void mixInterleavedToMono<float>(const float*, float*, unsigned int, unsigned int, bool);

} // namespace tessaron
