/*
 * Turns a gain stored by the control thread into a smooth per-frame factor through a linear ramp
 * owned by the audio thread. Each block first sets the ramp's target from the atomic, then scales
 * either through applyLinearRamp on planar buffers or frame by frame when either side is
 * interleaved. Negotiation resets the ramp to the current gain, so no glide carries across a
 * format change.
 */
#include "tessaron/nodes/gain/GainNode.h"

#include "tessaron/audio/GainRamp.h"
#include "tessaron/nodes/FloatProperty.h"
#include "tessaron/nodes/NodeSupport.h"

#include <algorithm>

namespace tessaron {

namespace {

// At 48000 Hz this glide spans 4800 frames.
constexpr unsigned int glideMs = 100;

// Interleaved views (the graph's own buffers are planar): frame by frame through the ramp.
void applyRampInterleaved(LinearRamp& ramp, const AudioBuffer<float>& in, AudioBuffer<float>& out,
                          unsigned int channels, unsigned int frames) {
    for (unsigned int f = 0; f < frames; ++f) {
        const float g = ramp.getNextValue(1);
        for (unsigned int c = 0; c < channels; ++c) {
            out.setSample(c, f, in.getSample(c, f) * g);
        }
    }
}

} // namespace

GainNode::GainNode() : GainNode(TSAnyMap()) {}

GainNode::GainNode(const TSAnyMap&) {
    type = "GainNode";
    // The ramp starts settled at the atomic's initial 1, so the first block plays at unity without
    // a glide.
    const float initial = gain.load();
    ramp.setCurrentValue(initial);
    ramp.setTargetValue(initial);
    // The ramp time is set before any rate is known; setBusFormat supplies the rate later.
    ramp.setRampTimeMs(glideMs);
    registerFloatProperty(
        *this, "gain", "The gain of the audio signal. The range is [0, 1].", {0.0f, 1.0f, initial},
        [this] { return getGain(); }, [this](float value) { setGain(value); });
}

GainNode::~GainNode() = default;

NodeTypeInfo GainNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Gain", "Gain", "Changes the gain of the audio that flows through this node.",
                                  {category::audioProcessing, category::utility});
}

bool GainNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    const float current = gain.load();
    // Snapping here means a gain set while the graph was stopped takes effect at once when it
    // starts, not faded in.
    ramp.setCurrentValue(current);
    ramp.setTargetValue(current);
    const bool matched = AudioBusFormat::matchBusFormats(input, output);
    // A zero rate leaves the ramp's earlier rate in place.
    if (input.sampleRate != 0) {
        ramp.setSampleRate(input.sampleRate);  // keeps the glide at 100 ms
    }
    return matched;
}

bool GainNode::process(AudioBus& input, AudioBus& output) {
    // The target is read once per block, so a gain stored mid-block is picked up at the next
    // block.
    ramp.setTargetValue(gain.load());
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr) {
        return true;
    }
    const AudioBuffer<float>* in = input.getBuffer();
    if (in == nullptr) {  // silence in: the ramp still moves on
        out->clear();
        in = out;
    }
    // The smaller counts keep both buffers within bounds; when in was aliased to out, the ramp
    // scales the cleared zeros in place.
    const unsigned int channels = std::min(in->getNumberOfChannels(), out->getNumberOfChannels());
    const unsigned int frames = std::min(in->getNumberOfFrames(), out->getNumberOfFrames());
    // applyLinearRamp takes planar pointers, so any interleaved side goes through the per-sample
    // path.
    if (in->getIsInterleaved() || out->getIsInterleaved()) {
        applyRampInterleaved(ramp, *in, *out, channels, frames);
    } else {
        applyLinearRamp(ramp, in->getReadPointer(), out->getWritePointer(), channels, frames);
    }
    return true;
}

} // namespace tessaron
