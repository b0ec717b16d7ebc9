/*
 * Pans a stereo bus by scaling its left and right channels with gains derived from an atomic pan
 * value read once per block. setBusFormat rejects any already-set format that is not two channels,
 * then matches the pair. process defers to silenceUnlessConnected, then scales channels 0 and 1
 * through scaleChannel, which writes silence for a channel the input lacks.
 */
#include "tessaron/nodes/mixing/StereoPannerNode.h"

#include "tessaron/nodes/NodeSupport.h"

#include <cstring>

namespace tessaron {

namespace {

// One channel of the output: the input's times gain, or silence where the input has no such channel.
void scaleChannel(const AudioBus& input, AudioBuffer<float>& output, unsigned int channel, float gain) {
    // The input channel is requested with the output's frame count, so the output's size sets the
    // block.
    const unsigned int frames = output.getNumberOfFrames();
    float* out = output.getWritePointer(channel);
    const float* in = nodes::inputChannel(input, channel, frames);
    if (in == nullptr) {
        std::memset(out, 0, sizeof(float) * frames);
        return;
    }
    for (unsigned int f = 0; f < frames; ++f) {
        out[f] = in[f] * gain;
    }
}

} // namespace

StereoPannerNode::StereoPannerNode() { type = "StereoPannerNode"; }

StereoPannerNode::~StereoPannerNode() = default;

float StereoPannerNode::getPan() const { return pan.load(std::memory_order_relaxed); }

void StereoPannerNode::setPan(float value) { pan.store(value, std::memory_order_relaxed); }

bool StereoPannerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // Only sides already set are checked; an unset side is left for matchBusFormats to fill from
    // the other.
    if ((input.isSet() && input.numberOfChannels != 2) || (output.isSet() && output.numberOfChannels != 2)) {
        return false;
    }
    return AudioBusFormat::matchBusFormats(input, output);
}

bool StereoPannerNode::process(AudioBus& input, AudioBus& output) {
    // A false result ends the block with nothing more written here. An output with fewer than two
    // channels is also left alone, since channel 1 is written below.
    if (!nodes::silenceUnlessConnected(input, output) || output.getBuffer()->getNumberOfChannels() < 2) {
        return true;
    }
    const double p = getPan();
    // Example: p = -0.25 gives left 1 and right 0.75; p = 0.5 gives left 0.5 and right 1; p = 0
    // leaves both at 1.
    const float left = static_cast<float>(p < 0.0 ? 1.0 : 1.0 - p);
    const float right = static_cast<float>(p > 0.0 ? 1.0 : 1.0 + p);
    scaleChannel(input, *output.getBuffer(), 0, left);
    scaleChannel(input, *output.getBuffer(), 1, right);
    return true;
}

NodeTypeInfo StereoPannerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("StereoPanner", "Stereo Panner",
                                  "A simple stereo panner node that pans a stereo signal between left and right channels.",
                                  {category::audioProcessing, category::mixing});
}

} // namespace tessaron
