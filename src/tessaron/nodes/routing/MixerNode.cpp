/*
 * Sums every connected input into the single output, channel by channel, using the output buffer's
 * channel and frame counts for the whole block.
 */
#include "tessaron/nodes/routing/MixerNode.h"

#include "tessaron/audio/Mixing.h"
#include "tessaron/nodes/NodeSupport.h"

#include <array>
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
    // With no output buffer there is nothing to write, and the block still answers true.
    if (output == nullptr) {
        return true;
    }
    const unsigned int channels = output->getNumberOfChannels();
    const unsigned int frames = output->getNumberOfFrames();
    // The inputs that reach a channel, gathered a bus count's worth at a time: no allocation.
    std::array<const float*, nodes::maxBusCount> inputs{};
    for (unsigned int c = 0; c < channels; ++c) {
        float* out = output->getWritePointer(c);
        bool written = false;
        // gathered counts the pointers waiting in inputs; written records whether out already
        // holds a partial sum for this channel and is passed to each sumInto call.
        unsigned int gathered = 0;
        for (unsigned int i = 0; i < inBuses.getNumberOfBuses(); ++i) {
            // inputChannel answers null for an input that has nothing for channel c, and such an
            // input is left out of the sum.
            if (const float* in = nodes::inputChannel(inBuses.getBus(i), c, frames)) {
                inputs[gathered++] = in;
            }
            // A full array is summed at once and then reused, so more inputs than maxBusCount are
            // summed in several batches without allocating.
            if (gathered == inputs.size()) {
                sumInto(inputs.data(), gathered, out, frames, written);
                written = true;
                gathered = 0;
            }
        }
        if (gathered > 0) {
            sumInto(inputs.data(), gathered, out, frames, written);
            written = true;
        }
        // No input reached this channel, so it is zeroed explicitly rather than left holding the
        // previous block's samples.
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
