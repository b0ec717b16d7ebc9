#pragma once

#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioGraphNodeConnection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaron {

// The run-time record of one audio node of a started graph: the format lists its setBusFormats
// receives, the bus lists its block operation receives and the connections that touch it. A
// direction without buses has no lists. Made at start, dropped at stop; the lists are the only
// allocations, so blocks with unchanged formats allocate nothing.
class TESSARON_API AudioGraphNodeState {
public:
    AudioGraphNodeState(unsigned int numberOfInputBuses, unsigned int numberOfOutputBuses);

    AudioGraphNodeState(const AudioGraphNodeState&) = delete;
    AudioGraphNodeState& operator=(const AudioGraphNodeState&) = delete;

    unsigned int getNumberOfInputBuses() const { return numberOfInputBuses; }
    unsigned int getNumberOfOutputBuses() const { return numberOfOutputBuses; }

    // A missing list counts as set and as partly set.
    bool getIsInputFormatSet() const { return !inputFormats || inputFormats->isSet(); }
    bool getIsOutputFormatSet() const { return !outputFormats || outputFormats->isSet(); }
    bool getIsInputFormatPartlySet() const { return !inputFormats || inputFormats->isPartlySet(); }
    bool getIsOutputFormatPartlySet() const { return !outputFormats || outputFormats->isPartlySet(); }

    bool hasConnectedInputBuses() const { return !incomingConnections.empty(); }
    bool hasConnectedOutputBuses() const { return !outgoingConnections.empty(); }
    bool isInputBusConnected(unsigned int busIndex) const;
    bool isOutputBusConnected(unsigned int busIndex) const;

    std::unique_ptr<AudioBusFormatVector> inputFormats;
    std::unique_ptr<AudioBusFormatVector> outputFormats;
    std::unique_ptr<AudioBusVector> inputBuses;
    std::unique_ptr<AudioBusVector> outputBuses;
    // The graph's connection records that end (start) here, in the graph's order; not owned.
    std::vector<AudioGraphNodeConnection*> incomingConnections;
    std::vector<AudioGraphNodeConnection*> outgoingConnections;

private:
    std::uint32_t numberOfInputBuses;
    std::uint32_t numberOfOutputBuses;
};

} // namespace tessaron
