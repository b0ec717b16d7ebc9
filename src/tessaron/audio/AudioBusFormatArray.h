#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/core/Export.h"

#include <array>

namespace tessaron {

// A fixed list of N bus formats held inline: built on the stack without allocating.
// Instances exist for N = 0 to 4.
template <unsigned int N>
struct TESSARON_API AudioBusFormatArray : public AudioBusFormatList {
    AudioBusFormatArray() = default;
    AudioBusFormatArray(const AudioBusFormatArray& other) : AudioBusFormatList(other), busFormats(other.busFormats) {}
    AudioBusFormatArray& operator=(const AudioBusFormatArray& other);
    AudioBusFormatArray& operator=(AudioBusFormatArray&& other) { return *this = other; }
    // Loads every format of a list of the same length; another length is refused (nothing changes).
    AudioBusFormatArray& operator=(const AudioBusFormatList& other) override;

    unsigned int getNumberOfBuses() const override { return N; }
    AudioBusFormat& getBusFormat(unsigned int busIndex) const override;

    mutable std::array<AudioBusFormat, N> busFormats{};
};

extern template struct AudioBusFormatArray<0>;
extern template struct AudioBusFormatArray<1>;
extern template struct AudioBusFormatArray<2>;
extern template struct AudioBusFormatArray<3>;
extern template struct AudioBusFormatArray<4>;

} // namespace tessaron
