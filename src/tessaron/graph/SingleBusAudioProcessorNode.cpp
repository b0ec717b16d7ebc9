/*
 * Adapts the list-based processor calls to one input bus and one output bus. Each list override
 * checks the length of both lists, then passes entry 0 of each, by reference, to the matching
 * single-bus pure virtual.
 */
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

SingleBusAudioProcessorNode::SingleBusAudioProcessorNode() : AudioProcessorNode(1, 1) {}

SingleBusAudioProcessorNode::~SingleBusAudioProcessorNode() = default;

bool SingleBusAudioProcessorNode::setBusFormats(AudioBusFormatList& inputBusFormats,
                                                AudioBusFormatList& outputBusFormats) {
    TESSARON_PRECONDITION(inputBusFormats.getNumberOfBuses() == 1, false);
    TESSARON_PRECONDITION(outputBusFormats.getNumberOfBuses() == 1, false);
    return setBusFormat(inputBusFormats.getBusFormat(0), outputBusFormats.getBusFormat(0));
}

bool SingleBusAudioProcessorNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    // Both counts are checked before either list is read, so a subclass never sees a bus taken
    // from a list of another length.
    TESSARON_PRECONDITION(inBuses.getNumberOfBuses() == 1, false);
    TESSARON_PRECONDITION(outBuses.getNumberOfBuses() == 1, false);
    return process(inBuses.getBus(0), outBuses.getBus(0));
}

} // namespace tessaron
