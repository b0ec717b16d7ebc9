/*
 * Mixes every input channel into a mono output. Negotiation runs in either direction between the
 * two formats. process reads normalize once per block and passes it to multiChannelToMono.
 */
#include "tessaron/nodes/channels/MultiChannelToMonoNode.h"

#include "tessaron/audio/AudioBufferConversions.h"
#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

MultiChannelToMonoNode::MultiChannelToMonoNode() { type = "MultiChannelToMonoNode"; }

MultiChannelToMonoNode::~MultiChannelToMonoNode() = default;

void MultiChannelToMonoNode::setNormalize(bool value) { normalize.store(value); }

bool MultiChannelToMonoNode::getNormalize() const { return normalize.load(); }

bool MultiChannelToMonoNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (output.isSet()) {
        // The output of this node can only be mono.
        if (output.numberOfChannels != 1) {
            return false;
        }
        // Given only the output, the input is assumed to be stereo. An input that is already set
        // must match it exactly, so a set 4-channel input fails here.
        const AudioBusFormat stereo(output.sampleRate, 2, output.numberOfFrames);
        if (!input.isSet()) {
            input = stereo;
        }
        return input == stereo;
    }
    if (!input.isSet()) {
        return false;
    }
    // The input keeps whatever channel count it has. Only the output is made mono.
    output = AudioBusFormat(input.sampleRate, 1, input.numberOfFrames);
    return true;
}

bool MultiChannelToMonoNode::process(AudioBus& input, AudioBus& output) {
    // Only a true result lets both buffers be dereferenced below.
    if (!nodes::silenceUnlessConnected(input, output)) {
        return true;
    }
    // Loaded once, so the whole block is mixed with one setting even if the host changes it
    // meanwhile.
    multiChannelToMono(*input.getBuffer(), *output.getBuffer(), normalize.load());
    return true;
}

NodeTypeInfo MultiChannelToMonoNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("MultiChannelToMono", "Multi-Channel to Mono",
                                  "Converts a multi-channel audio bus to a mono audio bus by mixing all input channels.",
                                  {category::audioProcessing, category::mixing});
}

} // namespace tessaron
