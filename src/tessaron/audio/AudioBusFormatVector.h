#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/core/Export.h"

#include <utility>
#include <vector>

namespace tessaron {

// A list of bus formats of any length, fixed at construction (the only time it allocates).
struct TESSARON_API AudioBusFormatVector : public AudioBusFormatList {
    explicit AudioBusFormatVector(unsigned int numberOfBuses);
    explicit AudioBusFormatVector(const std::vector<AudioBusFormat>& busFormats);
    AudioBusFormatVector(const AudioBusFormatVector& other) : AudioBusFormatList(other), busFormats(other.busFormats) {}
    AudioBusFormatVector(AudioBusFormatVector&& other) noexcept
        : AudioBusFormatList(other), busFormats(std::move(other.busFormats)) {}
    // Copy and move assignment take over the other list's formats, its length included.
    AudioBusFormatVector& operator=(const AudioBusFormatVector& other);
    AudioBusFormatVector& operator=(AudioBusFormatVector&& other) noexcept;
    // Loads every format of a list of the same length; another length is refused (nothing changes).
    AudioBusFormatVector& operator=(const AudioBusFormatList& other) override;

    unsigned int getNumberOfBuses() const override { return static_cast<unsigned int>(busFormats.size()); }
    AudioBusFormat& getBusFormat(unsigned int busIndex) const override;

    mutable std::vector<AudioBusFormat> busFormats;
};

} // namespace tessaron
