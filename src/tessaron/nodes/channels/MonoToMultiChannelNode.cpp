/*
 * Copies a mono input to every channel of the output. Negotiation runs in either direction between
 * the two formats. process delegates the copy to monoToMultiChannel once both buses have buffers.
 */
#include "tessaron/nodes/channels/MonoToMultiChannelNode.h"

#include "tessaron/audio/AudioBufferConversions.h"
#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

MonoToMultiChannelNode::MonoToMultiChannelNode() { type = "MonoToMultiChannelNode"; }

MonoToMultiChannelNode::~MonoToMultiChannelNode() = default;

bool MonoToMultiChannelNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // A set output fixes a mono input at its rate and frames. An input that is already set must
    // equal that mono format, including its channel count.
    if (output.isSet()) {
        const AudioBusFormat mono(output.sampleRate, 1, output.numberOfFrames);
        if (!input.isSet()) {
            input = mono;
        }
        return input == mono;
    }
    if (!input.isSet() || input.numberOfChannels != 1) {
        return false;
    }
    // With only the input known, stereo is chosen. For example, 48 kHz mono with 256 frames gives
    // 48 kHz stereo with 256 frames.
    output = AudioBusFormat(input.sampleRate, 2, input.numberOfFrames);
    return true;
}

bool MonoToMultiChannelNode::process(AudioBus& input, AudioBus& output) {
    // Only a true result lets both buffers be dereferenced below.
    if (!nodes::silenceUnlessConnected(input, output)) {
        return true;
    }
    monoToMultiChannel(*input.getBuffer(), *output.getBuffer());
    return true;
}

NodeTypeInfo MonoToMultiChannelNode::getNodeTypeInfo() {
    return nodes::builtInNodeType(
        "MonoToMultiChannel", "Mono to Multi-Channel",
        "Converts a mono audio bus to a multi-channel audio bus by copying the mono signal to all output channels.",
        {category::audioProcessing, category::mixing});
}

} // namespace tessaron
