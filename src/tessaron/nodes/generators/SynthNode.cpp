/*
 * Implements the synth node. Each block the sine generator fills the buffer, the ADSR envelope
 * writes one gain per frame into a mono scratch, and those gains multiply every channel, through
 * applyGainCurve on planar buffers or per sample on interleaved ones. The scratch is allocated
 * once in the constructor, which bounds block length; that is why negotiation, block-length checks
 * and produce all compare against its size.
 */
#include "tessaron/nodes/generators/SynthNode.h"

#include "tessaron/audio/GainRamp.h"
#include "tessaron/nodes/FloatProperty.h"
#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

// The scratch is allocated here, off the audio thread, with one channel sized to the largest block
// the node will accept.
SynthNode::SynthNode()
    : generator(440.0f), envelope(0.0f, 0.0f, 0.0f, 1.0f, 1.0f), envelopeScratch(1, nodes::maxScratchFrames) {
    type = "SynthNode";
    registerFloatProperty(
        *this, "frequency", "The frequency of the generated sine wave in Hz.", {10.0f, 2000.0f, 440.0f},
        [this] { return getFrequency(); }, [this](float value) { setFrequency(value); });
    registerFloatProperty(
        *this, "attack", "The attack time of the generated envelope in seconds.", {0.0f, 2.0f, 0.1f},
        [this] { return getAttack(); }, [this](float value) { setAttack(value); });
    registerFloatProperty(
        *this, "decay", "The decay time of the generated envelope in seconds.", {0.0f, 2.0f, 0.1f},
        [this] { return getDecay(); }, [this](float value) { setDecay(value); });
    registerFloatProperty(
        *this, "release", "The release time of the generated envelope in seconds.", {0.0f, 2.0f, 0.2f},
        [this] { return getRelease(); }, [this](float value) { setRelease(value); });
    registerFloatProperty(
        *this, "peakLevel",
        "The peak level of the generated envelope (the level reached by attack) in the range of 0.0..1.0.",
        {0.0f, 1.0f, 1.0f}, [this] { return getPeakLevel(); }, [this](float value) { setPeakLevel(value); });
    registerFloatProperty(
        *this, "sustain", "The sustain level of the generated envelope in the range of 0.0..1.0.", {0.0f, 1.0f, 1.0f},
        [this] { return getSustain(); }, [this](float value) { setSustain(value); });
}

SynthNode::~SynthNode() = default;

bool SynthNode::setBusFormat(AudioBusFormat& output) {
    // With a 48000-frame scratch, a 4096-frame format passes and a 65536-frame one is refused.
    return output.numberOfFrames <= envelopeScratch.getMaxNumberOfFrames();
}

bool SynthNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    return numberOfFrames <= envelopeScratch.getMaxNumberOfFrames();
}

bool SynthNode::produce(AudioBus& output) {
    AudioBuffer<float>* buffer = output.getBuffer();
    if (buffer == nullptr) {
        return true;
    }
    const unsigned int frames = buffer->getNumberOfFrames();
    const unsigned int sampleRate = buffer->getSampleRate();
    // Both checks run again per block because the buffer handed over can differ from the
    // negotiated format, and the envelope is given the rate with each block.
    if (frames > envelopeScratch.getMaxNumberOfFrames() || sampleRate == 0) {
        return false;
    }
    // The sine is written first and then scaled in place, so the buffer ends up holding the
    // enveloped signal.
    generator.generate(*buffer);
    float* gains = envelopeScratch.getData();
    // The envelope advances once per block by frames steps, whatever the channel count, and every
    // channel then shares those gains.
    envelope.process(gains, frames, sampleRate);
    const unsigned int channels = buffer->getNumberOfChannels();
    // The interleaved path scales sample by sample and returns early, skipping the planar loop
    // below.
    if (buffer->getIsInterleaved()) {
        for (unsigned int f = 0; f < frames; ++f) {
            for (unsigned int c = 0; c < channels; ++c) {
                buffer->setSample(c, f, buffer->getSample(c, f) * gains[f]);
            }
        }
        return true;
    }
    for (unsigned int c = 0; c < channels; ++c) {
        // The same pointer serves as source and destination, so each channel is scaled in place.
        applyGainCurve(buffer->getWritePointer(c), gains, buffer->getWritePointer(c), frames);
    }
    return true;
}

} // namespace tessaron
