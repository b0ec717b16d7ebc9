/*
 * Implements the growable format list, whose length comes from its constructor or from copy or
 * move assignment; loading from any other list kind keeps the length and refuses a mismatch.
 */
#include "tessaron/audio/AudioBusFormatVector.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

// That many formats, every one unset.
AudioBusFormatVector::AudioBusFormatVector(unsigned int numberOfBuses) : busFormats(numberOfBuses) {}

AudioBusFormatVector::AudioBusFormatVector(const std::vector<AudioBusFormat>& busFormats) : busFormats(busFormats) {}

AudioBusFormatVector& AudioBusFormatVector::operator=(const AudioBusFormatVector& other) {
    AudioBusFormatList::operator=(other);
    busFormats = other.busFormats;
    return *this;
}

AudioBusFormatVector& AudioBusFormatVector::operator=(AudioBusFormatVector&& other) noexcept {
    // The base assignment does nothing, so only the vector moves; the other list is left with a
    // moved-from vector.
    AudioBusFormatList::operator=(other);
    busFormats = std::move(other.busFormats);
    return *this;
}

AudioBusFormatVector& AudioBusFormatVector::operator=(const AudioBusFormatList& other) {
    AudioBusFormatList::operator=(other);
    // Checked after the base call, so a list of another length leaves every format here as it was.
    TESSARON_PRECONDITION(getNumberOfBuses() == other.getNumberOfBuses(), *this);
    const unsigned int buses = getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        busFormats[i] = other.getBusFormat(i);
    }
    return *this;
}

AudioBusFormat& AudioBusFormatVector::getBusFormat(unsigned int busIndex) const {
    // An index past the end answers the per-thread scratch format, so writes through it reach no
    // bus of this list.
    TESSARON_PRECONDITION(busIndex < busFormats.size(), refusedBusFormat());
    return busFormats[busIndex];
}

} // namespace tessaron
