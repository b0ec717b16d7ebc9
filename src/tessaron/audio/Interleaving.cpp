/*
 * Converts blocks of samples between the interleaved layout and per-channel arrays for short and
 * float. Stereo takes a dedicated single-pass loop; every other channel count takes one strided
 * pass per channel. The explicit instantiations at the end supply the two sample types that the
 * header declares extern.
 */
#include "tessaron/audio/Interleaving.h"

#include <cstddef>

namespace tessaron::buffer {

template <typename T>
unsigned int deinterleaveSamples(const T* interleaved, T* const* planar, unsigned int numberOfChannels,
                                 unsigned int numberOfFrames) {
    if (numberOfChannels == 2) {
        // The common stereo case in one pass the compiler can vectorise.
        T* __restrict left = planar[0];
        T* __restrict right = planar[1];
        for (unsigned int f = 0; f < numberOfFrames; ++f) {
            // Stereo frame f sits at indices 2f and 2f + 1. Indexing with size_t keeps 2f from
            // wrapping once f reaches 2^31.
            left[f] = interleaved[2 * std::size_t{f}];
            right[f] = interleaved[2 * std::size_t{f} + 1];
        }
        return numberOfFrames;
    }
    for (unsigned int c = 0; c < numberOfChannels; ++c) {
        T* channel = planar[c];
        for (unsigned int f = 0; f < numberOfFrames; ++f) {
            // Each channel array is written contiguously while the source is read with a stride of
            // numberOfChannels; with 3 channels, channel 1 reads indices 1, 4, 7.
            channel[f] = interleaved[std::size_t{f} * numberOfChannels + c];
        }
    }
    return numberOfFrames;
}

template <typename T>
unsigned int interleaveSamples(const T* const* planar, T* interleaved, unsigned int numberOfChannels,
                               unsigned int numberOfFrames) {
    if (numberOfChannels == 2) {
        const T* __restrict left = planar[0];
        const T* __restrict right = planar[1];
        T* __restrict out = interleaved;
        for (unsigned int f = 0; f < numberOfFrames; ++f) {
            out[2 * std::size_t{f}] = left[f];
            out[2 * std::size_t{f} + 1] = right[f];
        }
        return numberOfFrames;
    }
    for (unsigned int c = 0; c < numberOfChannels; ++c) {
        const T* channel = planar[c];
        for (unsigned int f = 0; f < numberOfFrames; ++f) {
            interleaved[std::size_t{f} * numberOfChannels + c] = channel[f];
        }
    }
    return numberOfFrames;
}

template unsigned int deinterleaveSamples<short int>(const short int*, short int* const*, unsigned int, unsigned int);
template unsigned int deinterleaveSamples<float>(const float*, float* const*, unsigned int, unsigned int);
template unsigned int interleaveSamples<short int>(const short int* const*, short int*, unsigned int, unsigned int);
template unsigned int interleaveSamples<float>(const float* const*, float*, unsigned int, unsigned int);

} // namespace tessaron::buffer
