#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/nodes/generators/GeneratedOutput.h"

namespace tessaron {

WhiteNoiseGeneratorNode::WhiteNoiseGeneratorNode() { type = "WhiteNoiseGeneratorNode"; }

WhiteNoiseGeneratorNode::~WhiteNoiseGeneratorNode() = default;

NodeTypeInfo WhiteNoiseGeneratorNode::getNodeTypeInfo() {
    return NodeTypeInfo{"Tessaron", "WhiteNoiseGenerator", "White Noise Generator", "Generates white noise.",
                        {category::generation}, TSAnyMap()};
}

bool WhiteNoiseGeneratorNode::setBusFormat(AudioBusFormat&) { return true; }

bool WhiteNoiseGeneratorNode::produce(AudioBus& output) { return produceGenerated(generator, output); }

} // namespace tessaron
