#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <string>
#include <vector>

namespace tessaron {

// A request for one device stream, and the rules that choose the rates and block sizes it is
// opened with. A device with id 0 counts as absent everywhere.
//
// Map form (read only): "selectedInputDevice", "selectedOutputDevice" (device maps),
// "numberOfInputChannels", "numberOfOutputChannels" (0: all of the device's),
// "preferredBufferSize" (frames, 0: not set), "preferredSampleRate" (Hz, 0: not set).
struct TESSARON_API StreamParameters {
    SystemAudioDevice selectedInputDevice;
    SystemAudioDevice selectedOutputDevice;
    unsigned int numberOfInputChannels = 0;
    unsigned int numberOfOutputChannels = 0;
    unsigned int preferredBufferSize = 0;
    unsigned int preferredSampleRate = 0;

    // Updates the fields whose keys are present; a value of the wrong kind throws the
    // conversion's exception (fields set before it stay set).
    void fromMap(const TSAnyMap& map);
    // Multi-line text for the log.
    std::string toString() const;

    // The preferred rate of the one device present; with both, a rate they share (the input's
    // preferred, the output's preferred, the input's first shared), else the input's preferred
    // rate (logged). 0, logged, with no device.
    unsigned int getOptimalSampleRate() const;
    // Non-zero and listed by every device present.
    bool isValidSampleRate(unsigned int rate) const;
    // The rates to try when opening, best first, without repeats.
    std::vector<unsigned int> getValidSampleRates() const;
    // preferredBufferSize when set and meant for this rate (no preferred rate, or this one);
    // otherwise a 10 ms block at the rate.
    unsigned int getPreferredBufferSizeForSampleRate(unsigned int rate) const;
};

} // namespace tessaron
