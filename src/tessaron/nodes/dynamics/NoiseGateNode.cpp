/*
 * Gates stereo audio in place. The input is copied to the output, and the gate, which takes
 * interleaved samples, runs on the output directly when it is interleaved, or otherwise on an
 * interleaved scratch copy. Negotiation sets the gate's sample rate and caps blocks at the
 * scratch's capacity.
 */
#include "tessaron/nodes/dynamics/NoiseGateNode.h"

#include "tessaron/audio/Interleaving.h"
#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

NoiseGateNode::NoiseGateNode() : noiseGate(44100), interleavedBuffer(2, nodes::maxScratchFrames) {
    type = "NoiseGateNode";
}

NoiseGateNode::~NoiseGateNode() = default;

NodeTypeInfo NoiseGateNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("NoiseGate", "Noise Gate", "Applies a noise gate transform to an input signal.",
                                  {category::audioProcessing, category::effects});
}

bool NoiseGateNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (!AudioBusFormat::matchBusFormats(input, output) || input.numberOfChannels != 2 ||
        input.numberOfFrames > interleavedBuffer.getMaxNumberOfFrames()) {
        return false;
    }
    noiseGate.setSampleRate(input.sampleRate);
    return true;
}

bool NoiseGateNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    return numberOfFrames <= interleavedBuffer.getMaxNumberOfFrames();
}

bool NoiseGateNode::process(AudioBus& input, AudioBus& output) {
    AudioBuffer<float>* out = output.getBuffer();
    // With no output connected there is nothing to gate, which counts as success.
    if (out == nullptr) {
        return true;
    }
    const unsigned int frames = out->getNumberOfFrames();
    // Rechecked on each block, because the buffer handed over may differ from the negotiated
    // format.
    if (out->getNumberOfChannels() != 2 || frames > interleavedBuffer.getMaxNumberOfFrames()) {
        return false;
    }
    nodes::copyBus(input, output);
    if (out->getIsInterleaved()) {
        float* samples = out->getWritePointer(0);
        noiseGate.process(samples, samples, frames);
        return true;
    }
    // Planar output is interleaved into the scratch, gated there, and split back into the output's
    // channels.
    float* scratch = interleavedBuffer.getData();
    buffer::interleaveSamples<float>(out->getReadPointer(), scratch, 2, frames);
    noiseGate.process(scratch, scratch, frames);
    buffer::deinterleaveSamples<float>(scratch, out->getWritePointer(), 2, frames);
    return true;
}

} // namespace tessaron
