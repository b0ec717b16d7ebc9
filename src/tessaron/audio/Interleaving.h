#pragma once

#include "tessaron/core/Export.h"

namespace tessaron::buffer {

// Copies samples between one interleaved array (frame f, channel c at f * numberOfChannels + c)
// and per-channel arrays, bit for bit, for T = short int and float. Both answer numberOfFrames.
template <typename T>
TESSARON_API unsigned int deinterleaveSamples(const T* interleaved, T* const* planar, unsigned int numberOfChannels,
                                              unsigned int numberOfFrames);
template <typename T>
TESSARON_API unsigned int interleaveSamples(const T* const* planar, T* interleaved, unsigned int numberOfChannels,
                                            unsigned int numberOfFrames);

extern template unsigned int deinterleaveSamples<short int>(const short int*, short int* const*, unsigned int,
                                                            unsigned int);
extern template unsigned int deinterleaveSamples<float>(const float*, float* const*, unsigned int, unsigned int);
extern template unsigned int interleaveSamples<short int>(const short int* const*, short int*, unsigned int,
                                                          unsigned int);
extern template unsigned int interleaveSamples<float>(const float* const*, float*, unsigned int, unsigned int);

} // namespace tessaron::buffer
