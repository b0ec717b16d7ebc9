/*
 * Adapts the list-based source calls to a single output bus. Each list override answers false
 * unless the list holds exactly one entry, and otherwise hands entry 0 by reference to the
 * single-bus pure virtual, which fills it.
 */
#include "tessaron/graph/SingleBusAudioSourceNode.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

SingleBusAudioSourceNode::SingleBusAudioSourceNode() : AudioSourceNode(1) {}

SingleBusAudioSourceNode::~SingleBusAudioSourceNode() = default;

bool SingleBusAudioSourceNode::setBusFormats(AudioBusFormatList& busFormats) {
    TESSARON_PRECONDITION(busFormats.getNumberOfBuses() == 1, false);
    return setBusFormat(busFormats.getBusFormat(0));
}

bool SingleBusAudioSourceNode::produce(AudioBusList& buses) {
    TESSARON_PRECONDITION(buses.getNumberOfBuses() == 1, false);
    return produce(buses.getBus(0));
}

} // namespace tessaron
