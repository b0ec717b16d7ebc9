/*
 * Implements a source with one output that accepts any format and fills its buses with zeros every
 * block.
 */
#include "tessaron/nodes/elementary/SilenceNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

SilenceNode::SilenceNode() : AudioSourceNode(1) { type = "SilenceNode"; }

SilenceNode::~SilenceNode() = default;

bool SilenceNode::setBusFormats(AudioBusFormatList&) { return true; }

bool SilenceNode::produce(AudioBusList& buses) {
    for (unsigned int i = 0; i < buses.getNumberOfBuses(); ++i) {
        // Every bus in the list is cleared, not only the first, though the node is built with one
        // output.
        nodes::clearBus(buses.getBus(i));
    }
    return true;
}

NodeTypeInfo SilenceNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Silence", "Silence", "Puts out silence to all channels.", {category::generation});
}

} // namespace tessaron
