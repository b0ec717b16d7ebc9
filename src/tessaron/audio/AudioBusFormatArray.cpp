/*
 * Implements the inline format list; each assignment first runs the base assignment, which does
 * nothing, and then copies the formats by value.
 */
#include "tessaron/audio/AudioBusFormatArray.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

template <unsigned int N>
AudioBusFormatArray<N>& AudioBusFormatArray<N>::operator=(const AudioBusFormatArray& other) {
    AudioBusFormatList::operator=(other);
    busFormats = other.busFormats;
    return *this;
}

template <unsigned int N>
AudioBusFormatArray<N>& AudioBusFormatArray<N>::operator=(const AudioBusFormatList& other) {
    AudioBusFormatList::operator=(other);
    // The length is checked after the base call, so a mismatch returns this array with every
    // format as it was.
    TESSARON_PRECONDITION(getNumberOfBuses() == other.getNumberOfBuses(), *this);
    for (unsigned int i = 0; i < N; ++i) {
        busFormats[i] = other.getBusFormat(i);
    }
    return *this;
}

template <unsigned int N>
AudioBusFormat& AudioBusFormatArray<N>::getBusFormat(unsigned int busIndex) const {
    // An index of N or above answers the per-thread scratch format, which is reset at each
    // refusal.
    TESSARON_PRECONDITION(busIndex < busFormats.size(), refusedBusFormat());
    return busFormats[busIndex];
}

template struct AudioBusFormatArray<0>;
template struct AudioBusFormatArray<1>;
template struct AudioBusFormatArray<2>;
template struct AudioBusFormatArray<3>;
template struct AudioBusFormatArray<4>;

} // namespace tessaron
