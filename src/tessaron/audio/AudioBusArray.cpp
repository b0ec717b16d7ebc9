/*
 * Implements the inline bus list for N = 0 to 4; the format list is refreshed from the buses at
 * every getFormat, so it is only as current as the last call.
 */
#include "tessaron/audio/AudioBusArray.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

template <unsigned int N>
AudioBusFormatList& AudioBusArray<N>::getFormat() {
    for (unsigned int i = 0; i < N; ++i) {
        formatList.busFormats[i] = buses[i].getFormat();
    }
    return formatList;
}

template <unsigned int N>
AudioBus& AudioBusArray<N>::getBus(unsigned int busIndex) const {
    // An index of N or above answers the per-thread scratch bus, so writes through it reach no bus
    // of this array.
    TESSARON_PRECONDITION(busIndex < getNumberOfBuses(), refusedBus());
    return buses[busIndex];
}

template struct AudioBusArray<0>;
template struct AudioBusArray<1>;
template struct AudioBusArray<2>;
template struct AudioBusArray<3>;
template struct AudioBusArray<4>;

} // namespace tessaron
