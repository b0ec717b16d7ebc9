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

// Sums count inputs into out frame by frame, in input order, starting from out's own samples when
// addToOutput and from the first input otherwise: the float sums of adding the inputs one by one
// in that order. Any input may be out itself (the same samples, not a shifted part of them): it
// adds out's values from before the call, so out as a later input adds them, not the partial sum
// that adding each input to out in turn would have left there. The frames are summed a few cache
// lines at a time in vector registers and stored once, so out is written once per frame instead
// of once per input, and no input is read just after a store to an address it may alias modulo
// 4 KiB (such a load waits for the store: with a plain loop, where the buffers happen to lie
// decides the speed).
TESSARON_API void sumInto(const float* const* inputs, unsigned int count, float* out, unsigned int numberOfFrames,
                          bool addToOutput);

extern template void mixPlanarToMono<short int>(const short int* const*, short int*, unsigned int, unsigned int,
                                                bool);
extern template void mixPlanarToMono<float>(const float* const*, float*, unsigned int, unsigned int, bool);
extern template void mixInterleavedToMono<short int>(const short int*, short int*, unsigned int, unsigned int, bool);
extern template void mixInterleavedToMono<float>(const float*, float*, unsigned int, unsigned int, bool);

} // namespace tessaron
