/*
 * Implements the white noise source: a generator member fills the output through produceGenerated,
 * and a catalogue entry lists it under generation.
 */
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"

#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/generators/GeneratedOutput.h"

namespace tessaron {

WhiteNoiseGeneratorNode::WhiteNoiseGeneratorNode() { type = "WhiteNoiseGeneratorNode"; }

WhiteNoiseGeneratorNode::~WhiteNoiseGeneratorNode() = default;

NodeTypeInfo WhiteNoiseGeneratorNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("WhiteNoiseGenerator", "White Noise Generator", "Generates white noise.",
                                  {category::generation});
}

// Any format is taken, since the generator fills whatever buffer arrives.
bool WhiteNoiseGeneratorNode::setBusFormat(AudioBusFormat&) { return true; }

// An unconnected output leaves the generator untouched for that block.
bool WhiteNoiseGeneratorNode::produce(AudioBus& output) { return produceGenerated(generator, output); }

} // namespace tessaron
