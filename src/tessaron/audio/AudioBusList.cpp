/*
 * Implements the bus-list operations that work through getBus alone, each acting on the buffers
 * the buses point at.
 */
#include "tessaron/audio/AudioBusList.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

AudioBus& AudioBusList::refusedBus() {
    thread_local AudioBus scratch;
    // Reset at every refusal, so a buffer attached through an earlier refused index is gone by the
    // next one.
    scratch = AudioBus();
    return scratch;
}

void AudioBusList::copyFrom(const AudioBusList& srcAudioBusList) const {
    // A list of another length is refused before any bus is copied.
    TESSARON_PRECONDITION(getNumberOfBuses() == srcAudioBusList.getNumberOfBuses());
    const unsigned int buses = getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        getBus(i).copyFrom(srcAudioBusList.getBus(i));
    }
}

void AudioBusList::clear() const {
    const unsigned int buses = getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        // A bus without a buffer is refused by AudioBus::clear; the other buses are still cleared.
        getBus(i).clear();
    }
}

} // namespace tessaron
