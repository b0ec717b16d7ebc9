/*
 * Supplies the defaults for audio nodes: a display name made of ID and type, acceptance of any
 * block length, and an empty refusal reason.
 */
#include "tessaron/graph/AudioNode.h"

namespace tessaron {

AudioNode::AudioNode(unsigned int numberOfInputs, unsigned int numberOfOutputs)
    : Node(numberOfInputs, numberOfOutputs) {}

AudioNode::~AudioNode() = default;

std::string AudioNode::getDisplayName() { return getObjectID() + " (" + getType() + ")"; }

bool AudioNode::acceptBlockLength(std::uint32_t) { return true; }

std::string AudioNode::getFormatRefusal() const { return std::string(); }

} // namespace tessaron
