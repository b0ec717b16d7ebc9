/*
 * Implements the sine source: configuration values are applied to the generator before the
 * properties are registered, and produce delegates to the shared produceGenerated step. The
 * generator is a direct member, so its phase persists for the node's lifetime.
 */
#include "tessaron/nodes/generators/SineGeneratorNode.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/nodes/FloatProperty.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/generators/GeneratedOutput.h"

namespace tessaron {

SineGeneratorNode::SineGeneratorNode() : SineGeneratorNode(TSAnyMap()) {}

SineGeneratorNode::SineGeneratorNode(const TSAnyMap& configuration) : generator(440.0f) {
    type = "SineGeneratorNode";
    // A key that is absent falls back to 440.
    generator.setFrequency(readFiniteNumber<float>(configuration, "frequency", 440.0f));
    // Without a glide from the generator's initial 1.
    generator.jumpToAmplitude(readFiniteNumber<float>(configuration, "amplitude", 1.0f));
    // Registering after the configuration is applied makes each property's default the configured
    // value; a map with frequency 1000 gives a default of 1000, not 440.
    registerFloatProperty(
        *this, "frequency", "The frequency of the sine wave in Hz.", {0.0f, 22000.0f, getFrequency()},
        [this] { return getFrequency(); }, [this](float value) { setFrequency(value); });
    registerFloatProperty(
        *this, "amplitude", "The amplitude of the sine wave in the range of [0, 1].", {0.0f, 1.0f, getAmplitude()},
        [this] { return getAmplitude(); }, [this](float value) { setAmplitude(value); });
}

SineGeneratorNode::~SineGeneratorNode() = default;

NodeTypeInfo SineGeneratorNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("SineGenerator", "Sine Generator",
                                  "Generates a sine wave with the given frequency and amplitude.", {category::generation});
}

// Any format is taken, since the generator adapts to whatever buffer it receives.
bool SineGeneratorNode::setBusFormat(AudioBusFormat&) { return true; }

// Nothing is written when the output is unconnected.
bool SineGeneratorNode::produce(AudioBus& output) { return produceGenerated(generator, output); }

} // namespace tessaron
