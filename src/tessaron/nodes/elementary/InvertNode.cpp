/*
 * Implements a node whose input i and output i are paired by format; each block copies the input
 * to the output, then negates that output in place.
 */
#include "tessaron/nodes/elementary/InvertNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

InvertNode::InvertNode() : AudioProcessorNode(1, 1) {}

InvertNode::~InvertNode() = default;

bool InvertNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return nodes::matchBusPairs(inputBusFormats, outputBusFormats);
}

bool InvertNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    // Only as many pairs as both lists hold are walked, so a surplus bus on either side is left
    // untouched.
    for (unsigned int i = 0; i < inBuses.getNumberOfBuses() && i < outBuses.getNumberOfBuses(); ++i) {
        const AudioBus& output = outBuses.getBus(i);
        nodes::copyBus(inBuses.getBus(i), output);
        // The inverter runs only on a connected output's buffer.
        if (output.isConnected()) {
            inverter.process(*output.getBuffer());
        }
    }
    return true;
}

} // namespace tessaron
