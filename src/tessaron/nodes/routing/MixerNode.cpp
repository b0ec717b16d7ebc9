#include "tessaron/nodes/routing/MixerNode.h"

#include "tessaron/nodes/NodeSupport.h"

#include <cstring>

namespace tessaron {

MixerNode::MixerNode(const TSAnyMap& configuration)
    : AudioProcessorNode(nodes::readBusCount(configuration, "numberOfInputs", 4), 1) {
    type = "MixerNode";
}

MixerNode::~MixerNode() = default;

bool MixerNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return AudioBusFormatList::matchBusFormats(inputBusFormats, outputBusFormats);
}

bool MixerNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    AudioBuffer<float>* output = outBuses.getBus(0).getBuffer();
    if (output == nullptr) {
        return true;
    }
    const unsigned int channels = output->getNumberOfChannels();
    const unsigned int frames = output->getNumberOfFrames();
    // The first input that reaches a channel is copied, the others added: the same sums as
    // starting from zero, one pass fewer.
    for (unsigned int c = 0; c < channels; ++c) {
        float* out = output->getWritePointer(c);
        bool written = false;
        for (unsigned int i = 0; i < inBuses.getNumberOfBuses(); ++i) {
            const float* in = nodes::inputChannel(inBuses.getBus(i), c, frames);
            if (in == nullptr) {
                continue;
            }
            if (!written) {
                if (in != out) {
                    std::memcpy(out, in, sizeof(float) * frames);
                }
                written = true;
            } else {
                for (unsigned int f = 0; f < frames; ++f) {
                    out[f] += in[f];
                }
            }
        }
        if (!written) {
            std::memset(out, 0, sizeof(float) * frames);
        }
    }
    return true;
}

NodeTypeInfo MixerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Mixer", "Mixer", "Mixes multiple audio buses into a single audio bus.",
                                  {category::audioProcessing, category::mixing});
}

} // namespace tessaron
