/*
 * Adapts the list-based sink calls to a single input bus. Each list override answers false unless
 * the list holds exactly one entry, and otherwise hands entry 0 by reference to the single-bus
 * pure virtual.
 */
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

SingleBusAudioSinkNode::SingleBusAudioSinkNode() : AudioSinkNode(1) {}

SingleBusAudioSinkNode::~SingleBusAudioSinkNode() = default;

bool SingleBusAudioSinkNode::setBusFormats(AudioBusFormatList& busFormats) {
    TESSARON_PRECONDITION(busFormats.getNumberOfBuses() == 1, false);
    return setBusFormat(busFormats.getBusFormat(0));
}

bool SingleBusAudioSinkNode::consume(AudioBusList& buses) {
    TESSARON_PRECONDITION(buses.getNumberOfBuses() == 1, false);
    return consume(buses.getBus(0));
}

} // namespace tessaron
