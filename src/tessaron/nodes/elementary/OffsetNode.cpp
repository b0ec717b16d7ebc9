/*
 * Implements the offset node: the input is copied to the output, then the offsetter adds its
 * constant to the output buffer in place.
 */
#include "tessaron/nodes/elementary/OffsetNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

// The offsetter holds the offset; setOffset and getOffset forward to it, and the node keeps no
// copy.
OffsetNode::OffsetNode(float offset) : offsetter(offset) { type = "OffsetNode"; }

OffsetNode::~OffsetNode() = default;

void OffsetNode::setOffset(float offset) { offsetter.setOffset(offset); }

float OffsetNode::getOffset() const { return offsetter.getOffset(); }

bool OffsetNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return AudioBusFormat::matchBusFormats(input, output);
}

bool OffsetNode::process(AudioBus& input, AudioBus& output) {
    nodes::copyBus(input, output);
    // Without a connected output there is no buffer to offset.
    if (output.isConnected()) {
        offsetter.process(*output.getBuffer());
    }
    return true;
}

} // namespace tessaron
