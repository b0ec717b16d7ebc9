#pragma once

#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"

#include <cstdint>

namespace tessaron {

// One audio connection of a graph: an output bus of one node feeding an input bus of another,
// named by graph node IDs (not object IDs) and bus indices. The two format pointers point into
// the node states of a started graph; they are null until a negotiation sets them and are not
// owned.
struct TESSARON_API AudioGraphNodeConnection {
    std::uint32_t sourceNodeID = 0;
    std::uint32_t destinationNodeID = 0;
    std::uint32_t sourceBusIndex = 0;
    std::uint32_t destinationBusIndex = 0;
    AudioBusFormat* sourceBusFormat = nullptr;
    AudioBusFormat* destinationBusFormat = nullptr;
};

} // namespace tessaron
