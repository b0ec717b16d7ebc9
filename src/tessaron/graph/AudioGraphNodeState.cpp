/*
 * Builds one node's format and bus lists, sized by its bus counts, and answers per-bus connection
 * questions by scanning the connection pointers the graph stores here.
 */
#include "tessaron/graph/AudioGraphNodeState.h"

#include <algorithm>

namespace tessaron {

AudioGraphNodeState::AudioGraphNodeState(unsigned int numberOfInputBuses, unsigned int numberOfOutputBuses)
    : numberOfInputBuses(numberOfInputBuses), numberOfOutputBuses(numberOfOutputBuses) {
    // With zero buses in a direction the lists stay null, which the format getters read as set.
    if (numberOfInputBuses > 0) {
        inputFormats = std::make_unique<AudioBusFormatVector>(numberOfInputBuses);
        inputBuses = std::make_unique<AudioBusVector>(numberOfInputBuses);
    }
    if (numberOfOutputBuses > 0) {
        outputFormats = std::make_unique<AudioBusFormatVector>(numberOfOutputBuses);
        outputBuses = std::make_unique<AudioBusVector>(numberOfOutputBuses);
    }
}

// Linear scan over non-null records: incoming destination indices 0 and 2 give true for bus 2 and
// false for bus 1.
bool AudioGraphNodeState::isInputBusConnected(unsigned int busIndex) const {
    return std::any_of(incomingConnections.begin(), incomingConnections.end(),
                       [busIndex](const AudioGraphNodeConnection* c) { return c->destinationBusIndex == busIndex; });
}

bool AudioGraphNodeState::isOutputBusConnected(unsigned int busIndex) const {
    return std::any_of(outgoingConnections.begin(), outgoingConnections.end(),
                       [busIndex](const AudioGraphNodeConnection* c) { return c->sourceBusIndex == busIndex; });
}

} // namespace tessaron
