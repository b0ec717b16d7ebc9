/*
 * Passes both bus counts unchanged to Node; subclasses supply the format negotiation and the block
 * processing.
 */
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

AudioProcessorNode::AudioProcessorNode(unsigned int numberOfInputs, unsigned int numberOfOutputs)
    : AudioNode(numberOfInputs, numberOfOutputs) {}

AudioProcessorNode::~AudioProcessorNode() = default;

} // namespace tessaron
