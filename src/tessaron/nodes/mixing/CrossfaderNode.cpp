/*
 * Blends two input buses into one output bus with complementary gains from an atomic position.
 * setPosition clamps the position and process reads it once per block. For each output channel,
 * process takes one of three paths depending on which inputs supply that channel: the full blend,
 * one input scaled by its own gain, or silence.
 */
#include "tessaron/nodes/mixing/CrossfaderNode.h"

#include "tessaron/nodes/NodeSupport.h"

#include <cstring>

namespace tessaron {

CrossfaderNode::CrossfaderNode() : AudioProcessorNode(2, 1) { type = "CrossfaderNode"; }

CrossfaderNode::~CrossfaderNode() = default;

double CrossfaderNode::getPosition() const { return position.load(); }

void CrossfaderNode::setPosition(double value) {
    if (value < 0.0) {
        value = 0.0;
    } else if (value > 1.0) {
        value = 1.0;
    }
    position.store(value);
}

bool CrossfaderNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return AudioBusFormatList::matchBusFormats(inputBusFormats, outputBusFormats);
}

bool CrossfaderNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    AudioBuffer<float>* output = outBuses.getBus(0).getBuffer();
    if (output == nullptr) {
        return true;
    }
    // Read once so both gains in the block come from the same position. Example: x = 0.25 gives
    // gain0 0.75 and gain1 0.25.
    const double x = position.load();
    const double gain0 = 1.0 - x;
    const double gain1 = 1.0 - gain0;
    const unsigned int frames = output->getNumberOfFrames();
    for (unsigned int c = 0; c < output->getNumberOfChannels(); ++c) {
        // Both inputs are asked for the output's frame count; a null pointer is handled as that
        // input being silent on this channel.
        const float* in0 = nodes::inputChannel(inBuses.getBus(0), c, frames);
        const float* in1 = nodes::inputChannel(inBuses.getBus(1), c, frames);
        float* out = output->getWritePointer(c);
        if (in0 != nullptr && in1 != nullptr) {
            for (unsigned int f = 0; f < frames; ++f) {
                out[f] = static_cast<float>(gain0 * in0[f] + gain1 * in1[f]);
            }
        } else if (in0 != nullptr || in1 != nullptr) {
            // The lone input keeps its own gain rather than full level: at x = 0.25 with input 1
            // missing, the output is 0.75 times input 0.
            const float* in = in0 != nullptr ? in0 : in1;
            const double gain = in0 != nullptr ? gain0 : gain1;
            for (unsigned int f = 0; f < frames; ++f) {
                out[f] = static_cast<float>(gain * in[f]);
            }
        } else {
            std::memset(out, 0, sizeof(float) * frames);
        }
    }
    return true;
}

} // namespace tessaron
