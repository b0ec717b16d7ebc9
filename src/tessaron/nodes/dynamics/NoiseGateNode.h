#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/dsp/NoiseGate.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

namespace tessaron {

// A noise gate on a stereo bus (see NoiseGate). Its settings are reached from the host's code
// only: the node has no properties. Formats that are not stereo, or blocks larger than the
// interleaving scratch of 48000 frames, are refused. An unconnected input is gated as silence; an
// unconnected output is not written (the gate does not advance).
//
// Threads: the settings are atomics any thread may set; process runs on the audio thread.
class TESSARON_API NoiseGateNode : public SingleBusAudioProcessorNode {
public:
    NoiseGateNode();
    ~NoiseGateNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setOpenThreshold(float dB) { noiseGate.setOpenThreshold(dB); }
    float getOpenThreshold() const { return noiseGate.getOpenThreshold(); }
    void setCloseThreshold(float dB) { noiseGate.setCloseThreshold(dB); }
    float getCloseThreshold() const { return noiseGate.getCloseThreshold(); }
    void setAttackTime(float seconds) { noiseGate.setAttackTime(seconds); }
    float getAttackTime() const { return noiseGate.getAttackTime(); }
    void setHoldTime(float seconds) { noiseGate.setHoldTime(seconds); }
    float getHoldTime() const { return noiseGate.getHoldTime(); }
    void setReleaseTime(float seconds) { noiseGate.setReleaseTime(seconds); }
    float getReleaseTime() const { return noiseGate.getReleaseTime(); }
    void setEnabled(bool value) { noiseGate.setEnabled(value); }
    bool isEnabled() const { return noiseGate.isEnabled(); }

    using SingleBusAudioProcessorNode::process;
    using SingleBusAudioProcessorNode::setBusFormats;
    // Matches input and output; stereo only, at most 48000 frames. Takes the rate for the gate.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Blocks no longer than its scratch, as at negotiation.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Audio thread: no allocation, no lock. False for a block that is not stereo or is larger
    // than the scratch (nothing written).
    bool process(AudioBus& input, AudioBus& output) override;

private:
    NoiseGate noiseGate;
    buffer::AudioData<float> interleavedBuffer;
};

} // namespace tessaron
