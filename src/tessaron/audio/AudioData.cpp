/*
 * Allocates the scratch block and sets each channel pointer into it, with both sizes left at 0
 * unless every step succeeds.
 */
#include "tessaron/audio/AudioData.h"

#include "tessaron/core/Precondition.h"

#include <cstdlib>
#include <new>

namespace tessaron::buffer {

namespace {

bool isValidSize(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames) {
    // A zero for either size fails here, and the constructor returns with empty storage.
    TESSARON_PRECONDITION(maxNumberOfChannels > 0, false);
    TESSARON_PRECONDITION(maxNumberOfFrames > 0, false);
    return true;
}

} // namespace

template <typename T>
AudioData<T>::AudioData(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames)
    : maxNumberOfChannels(0), maxNumberOfFrames(0) {
    if (!isValidSize(maxNumberOfChannels, maxNumberOfFrames)) {
        return;
    }
    // The count is widened to size_t so that channels x frames cannot wrap in 32 bits, and calloc
    // itself refuses a byte total that overflows.
    data.reset(static_cast<T*>(std::calloc(std::size_t{maxNumberOfChannels} * maxNumberOfFrames, sizeof(T))));
    if (!data) {
        throw std::bad_alloc();
    }
    channelPointers.reset(new T*[maxNumberOfChannels]);
    for (unsigned int c = 0; c < maxNumberOfChannels; ++c) {
        // Example: 2 channels of 512 frames put channel 1 at getData() + 512, directly after
        // channel 0.
        channelPointers[c] = data.get() + std::size_t{c} * maxNumberOfFrames;
    }
    this->maxNumberOfChannels = maxNumberOfChannels;
    this->maxNumberOfFrames = maxNumberOfFrames;
}

template class AudioData<short int>;
template class AudioData<int>;
template class AudioData<float>;

} // namespace tessaron::buffer
