#pragma once

#include "tessaron/audio/AudioBusFormatArray.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"

#include <array>

namespace tessaron {

// A fixed list of N buses held inline: the graph wraps caller buffers in one for every block
// on the audio thread, so it never allocates. Instances exist for N = 0 to 4.
template <unsigned int N>
struct TESSARON_API AudioBusArray : public AudioBusList {
    AudioBusArray() = default;
    // Bus 0 is a copy of bus, or a bus over buffer; the other buses are empty.
    explicit AudioBusArray(const AudioBus& bus)
        requires(N > 0)
    {
        buses[0] = bus;
    }
    explicit AudioBusArray(AudioBuffer<float>& buffer)
        requires(N > 0)
    {
        buses[0].buffer = &buffer;
    }

    AudioBusFormatList& getFormat() override;
    unsigned int getNumberOfBuses() const override { return N; }
    AudioBus& getBus(unsigned int busIndex) const override;

    mutable std::array<AudioBus, N> buses{};
    AudioBusFormatArray<N> formatList;
};

extern template struct AudioBusArray<0>;
extern template struct AudioBusArray<1>;
extern template struct AudioBusArray<2>;
extern template struct AudioBusArray<3>;
extern template struct AudioBusArray<4>;

} // namespace tessaron
