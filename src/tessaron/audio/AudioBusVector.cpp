/*
 * Implements the growable bus list; every constructor sizes formatList to the number of buses, so
 * that getFormat can refresh formats in place without resizing.
 */
#include "tessaron/audio/AudioBusVector.h"

#include "tessaron/core/Precondition.h"

#include <algorithm>

namespace tessaron {

AudioBusVector::AudioBusVector(unsigned int numberOfBuses) : buses(numberOfBuses), formatList(numberOfBuses) {}

AudioBusVector::AudioBusVector(const AudioBus& bus) : buses(1, bus), formatList(1) {}

// One bus over buffer; a null buffer gives one unconnected bus.
AudioBusVector::AudioBusVector(AudioBuffer<float>* buffer) : buses(1, AudioBus(buffer)), formatList(1) {}

AudioBusFormatList& AudioBusVector::getFormat() {
    // Written in place, so nothing allocates here.
    const std::size_t count = std::min(buses.size(), formatList.busFormats.size());
    for (std::size_t i = 0; i < count; ++i) {
        formatList.busFormats[i] = buses[i].getFormat();
    }
    return formatList;
}

AudioBus& AudioBusVector::getBus(unsigned int busIndex) const {
    // An index past the end answers the per-thread scratch bus, which has no buffer.
    TESSARON_PRECONDITION(busIndex < getNumberOfBuses(), refusedBus());
    return buses[busIndex];
}

} // namespace tessaron
