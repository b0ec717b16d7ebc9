/*
 * Implements a sink with one input that takes any format and never reads what reaches it; the
 * catalogue lists it under audio processing.
 */
#include "tessaron/nodes/elementary/DiscardNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

DiscardNode::DiscardNode() : AudioSinkNode(1) { type = "DiscardNode"; }

DiscardNode::~DiscardNode() = default;

bool DiscardNode::setBusFormats(AudioBusFormatList&) { return true; }

// Success is reported without touching the buses, so every block counts as consumed.
bool DiscardNode::consume(AudioBusList&) { return true; }

NodeTypeInfo DiscardNode::getNodeTypeInfo() {
    return nodes::builtInNodeType(
        "Discard", "Discard",
        "Does no operation, use it for closing open ends in a graph, where you want no processing to happen.",
        {category::audioProcessing});
}

} // namespace tessaron
