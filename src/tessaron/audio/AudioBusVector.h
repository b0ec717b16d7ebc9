#pragma once

#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"

#include <vector>

namespace tessaron {

// A list of buses of any length, fixed at construction (the only time it allocates).
struct TESSARON_API AudioBusVector : public AudioBusList {
    // That many buses without buffers.
    explicit AudioBusVector(unsigned int numberOfBuses);
    // One bus: a copy of bus, or a bus over buffer.
    explicit AudioBusVector(const AudioBus& bus);
    explicit AudioBusVector(AudioBuffer<float>* buffer);

    AudioBusFormatList& getFormat() override;
    unsigned int getNumberOfBuses() const override { return static_cast<unsigned int>(buses.size()); }
    AudioBus& getBus(unsigned int busIndex) const override;

    mutable std::vector<AudioBus> buses;
    AudioBusFormatVector formatList;
};

} // namespace tessaron
