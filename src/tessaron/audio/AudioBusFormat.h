#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>

namespace tessaron {

// The format of one bus. A format is set when all three numbers are non-zero.
struct TESSARON_API AudioBusFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t numberOfChannels = 0;
    std::uint32_t numberOfFrames = 0;  // frames per processing block

    AudioBusFormat() = default;
    AudioBusFormat(unsigned int sampleRate, unsigned int numberOfChannels, unsigned int numberOfFrames)
        : sampleRate(sampleRate), numberOfChannels(numberOfChannels), numberOfFrames(numberOfFrames) {}

    bool isSet() const { return sampleRate != 0 && numberOfChannels != 0 && numberOfFrames != 0; }
    void reset() { *this = AudioBusFormat(); }

    bool operator==(const AudioBusFormat& other) const {
        return sampleRate == other.sampleRate && numberOfChannels == other.numberOfChannels &&
               numberOfFrames == other.numberOfFrames;
    }
    bool operator!=(const AudioBusFormat& other) const { return !(*this == other); }

    // Spreads a set format to an unset one. Both set: true when they are equal; neither changes.
    // Neither set: true, nothing changes.
    static bool matchBusFormats(AudioBusFormat& a, AudioBusFormat& b);

    // "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 512)"
    std::string toString() const;
};

} // namespace tessaron
