/*
 * Fixes the output count at zero, so a sink has inputs only.
 */
#include "tessaron/graph/AudioSinkNode.h"

namespace tessaron {

AudioSinkNode::AudioSinkNode(unsigned int numberOfInputs) : AudioNode(numberOfInputs, 0) {}

AudioSinkNode::~AudioSinkNode() = default;

} // namespace tessaron
