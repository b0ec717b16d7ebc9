/*
 * Implements the passthrough node, the plainest single-bus processor, and its catalogue entry
 * under audio processing and utility.
 */
#include "tessaron/nodes/elementary/PassthroughNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

PassthroughNode::PassthroughNode() { type = "PassthroughNode"; }

PassthroughNode::~PassthroughNode() = default;

bool PassthroughNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // Whether negotiation succeeds is whatever matchBusFormats reports after making both sides
    // agree.
    return AudioBusFormat::matchBusFormats(input, output);
}

bool PassthroughNode::process(AudioBus& input, AudioBus& output) {
    // copyBus does all the work here, including the silent case for an unconnected input.
    nodes::copyBus(input, output);
    return true;
}

NodeTypeInfo PassthroughNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Passthrough", "Passthrough", "Passes an audio signal through.",
                                  {category::audioProcessing, category::utility});
}

} // namespace tessaron
