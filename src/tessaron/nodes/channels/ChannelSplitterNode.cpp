/*
 * Splits one input into mono outputs. Negotiation goes from a set input to every output; with no
 * set input, it goes from the first set output to the other outputs and the input. spread applies
 * one format to a whole list. process copies input channel c into output c.
 */
#include "tessaron/nodes/channels/ChannelSplitterNode.h"

#include "tessaron/nodes/NodeSupport.h"

#include <algorithm>
#include <cstring>

namespace tessaron {

namespace {

// Unset formats take `format`; a set one must equal it.
bool spread(AudioBusFormatList& formats, const AudioBusFormat& format) {
    // For example, with outputs {unset, 48 kHz mono} and a 48 kHz mono format, the first is filled
    // and the second matches. A 44.1 kHz second output would fail.
    for (unsigned int i = 0; i < formats.getNumberOfBuses(); ++i) {
        AudioBusFormat& entry = formats.getBusFormat(i);
        if (!entry.isSet()) {
            entry = format;
        } else if (entry != format) {
            return false;
        }
    }
    return true;
}

} // namespace

ChannelSplitterNode::ChannelSplitterNode(const TSAnyMap& configuration)
    : AudioProcessorNode(1, nodes::readBusCount(configuration, "numberOfOutputs", 2)) {
    type = "ChannelSplitterNode";
}

ChannelSplitterNode::~ChannelSplitterNode() = default;

bool ChannelSplitterNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    AudioBusFormat& input = inputBusFormats.getBusFormat(0);
    if (input.isSet()) {
        // The input's channel count is not compared with the number of outputs.
        return spread(outputBusFormats, AudioBusFormat(input.sampleRate, 1, input.numberOfFrames));
    }
    const unsigned int outputs = outputBusFormats.getNumberOfBuses();
    unsigned int first = 0;
    // Finds the first set output. Its format gives the format of every output.
    while (first < outputs && !outputBusFormats.getBusFormat(first).isSet()) {
        ++first;
    }
    if (first == outputs || outputBusFormats.getBusFormat(first).numberOfChannels != 1) {
        return false;
    }
    const AudioBusFormat mono = outputBusFormats.getBusFormat(first);
    // For example, 1 output gives a stereo input and 4 outputs give 4 channels.
    input = AudioBusFormat(mono.sampleRate, std::max(2u, outputs), mono.numberOfFrames);
    return spread(outputBusFormats, mono);
}

bool ChannelSplitterNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    const AudioBus& input = inBuses.getBus(0);
    // c indexes both the output bus and the input channel it carries.
    for (unsigned int c = 0; c < outBuses.getNumberOfBuses(); ++c) {
        AudioBuffer<float>* output = outBuses.getBus(c).getBuffer();
        if (output == nullptr) {
            // An output with no buffer has nothing to fill.
            continue;
        }
        const unsigned int frames = output->getNumberOfFrames();
        // With a 2-channel input and 3 outputs, channel 2 does not exist, so output 2 is cleared.
        if (const float* in = nodes::inputChannel(input, c, frames)) {
            // Every output is mono, so its only channel is 0.
            std::memcpy(output->getWritePointer(0), in, sizeof(float) * frames);
        } else {
            output->clear();
        }
    }
    return true;
}

NodeTypeInfo ChannelSplitterNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("ChannelSplitter", "Channel Splitter",
                                  "Splits a multi channel audio bus to multiple mono audio buses.",
                                  {category::audioProcessing, category::mixing});
}

} // namespace tessaron
