/*
 * Fixes the input count at zero, so a source has output buses only.
 */
#include "tessaron/graph/AudioSourceNode.h"

namespace tessaron {

AudioSourceNode::AudioSourceNode(unsigned int numberOfOutputs) : AudioNode(0, numberOfOutputs) {}

AudioSourceNode::~AudioSourceNode() = default;

} // namespace tessaron
