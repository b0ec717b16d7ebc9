#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"

#include <string>
#include <vector>

namespace tessaron {

// One audio device as the device layer reports it. The id is the library's own: non-zero, and
// stable for the device (API and name) for the life of the process; 0 means no device.
//
// Map form: "id", "name", "inputChannels", "outputChannels", "isDefaultOutput",
// "isDefaultInput", "sampleRates" (vector), "currentSampleRate", "preferredSampleRate".
struct TESSARON_API SystemAudioDevice {
    unsigned int id = 0;
    std::string name;
    unsigned int inputChannels = 0;
    unsigned int outputChannels = 0;
    bool isDefaultOutput = false;
    bool isDefaultInput = false;
    // Supported rates in Hz, in the device's order.
    std::vector<unsigned int> sampleRates;
    unsigned int currentSampleRate = 0;
    unsigned int preferredSampleRate = 0;

    bool isValid() const { return id != 0; }
    bool hasInputChannels() const { return inputChannels != 0; }
    bool hasOutputChannels() const { return outputChannels != 0; }

    TSAnyMap toMap() const;
    // The default record with each present key applied; a value of the wrong kind throws the
    // conversion's exception (fields set before it stay set).
    static SystemAudioDevice fromMap(const TSAnyMap& map);
    // Multi-line text for the log.
    std::string toString() const;

    bool operator==(const SystemAudioDevice& other) const = default;
};

} // namespace tessaron
