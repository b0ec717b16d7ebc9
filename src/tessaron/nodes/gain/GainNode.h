#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/LinearRamp.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include <atomic>

namespace tessaron {

// Multiplies every sample of its input by the gain (property "gain", unchecked: values above 1
// amplify, negative ones invert). The audio never jumps to a new gain: it glides there linearly
// over 100 ms, frame by frame, every channel of a frame with the same factor. Format negotiation
// (at each start and whenever the graph's formats change) snaps the glide to the current gain.
// An unconnected input reads as silence; an unconnected output is not written.
//
// Threads: the gain is an atomic that the control thread stores and the audio thread loads once
// per block; the ramp belongs to the thread that processes the graph.
class TESSARON_API GainNode : public SingleBusAudioProcessorNode {
public:
    GainNode();
    // The gain node reads no configuration keys.
    explicit GainNode(const TSAnyMap& configuration);
    ~GainNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    float getGain() const { return gain.load(); }
    void setGain(float value) { gain.store(value); }

    using SingleBusAudioProcessorNode::process;
    using SingleBusAudioProcessorNode::setBusFormats;
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock. Always true.
    bool process(AudioBus& input, AudioBus& output) override;

private:
    // Written by the control thread, read by the audio thread.
    std::atomic<float> gain{1.0f};
    // Audio thread (and format negotiation, on the same thread) only.
    LinearRamp ramp;
};

} // namespace tessaron
