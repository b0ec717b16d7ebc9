#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/engine/SystemAudioDevice.h"

namespace tessaron {

// A request to mirror an engine's output to another output device.
struct TESSARON_API SecondaryOutputConfig {
    // Only its id counts: the engine takes the enumerated device of that id.
    SystemAudioDevice device;
    // 0: all of the device's output channels.
    unsigned int numberOfChannels = 0;
};

} // namespace tessaron
