#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/Export.h"
#include "tessaron/dsp/ADSREnvelope.h"
#include "tessaron/dsp/SineGenerator.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"

namespace tessaron {

// A sine shaped by an ADSR envelope, in every channel of its output, for hosts that build nodes
// in code. Silent until gateOn; after gateOff it releases to silence. Properties "frequency",
// "attack", "decay", "release" (seconds), "peakLevel" and "sustain", all unchecked; the three
// times start at 0 (instant stages) whatever their descriptions' defaults say.
//
// Blocks are limited to the envelope scratch of 48000 frames: larger formats are refused.
//
// Threads: the properties and the gate reach atomics only and may be set from any thread;
// produce runs on the audio thread.
class TESSARON_API SynthNode : public SingleBusAudioSourceNode {
public:
    SynthNode();
    ~SynthNode() override;

    float getFrequency() const { return generator.getFrequency(); }
    void setFrequency(float value) { generator.setFrequency(value); }
    float getAttack() const { return envelope.getAttack(); }
    void setAttack(float seconds) { envelope.setAttack(seconds); }
    float getDecay() const { return envelope.getDecay(); }
    void setDecay(float seconds) { envelope.setDecay(seconds); }
    float getRelease() const { return envelope.getRelease(); }
    void setRelease(float seconds) { envelope.setRelease(seconds); }
    float getPeakLevel() const { return envelope.getPeakLevel(); }
    void setPeakLevel(float level) { envelope.setPeakLevel(level); }
    float getSustain() const { return envelope.getSustain(); }
    void setSustain(float level) { envelope.setSustain(level); }

    void gateOn() { envelope.gateOn(); }
    void gateOff() { envelope.gateOff(); }

    using SingleBusAudioSourceNode::produce;
    using SingleBusAudioSourceNode::setBusFormats;
    // Refuses a block larger than the scratch; otherwise leaves the format as it is.
    bool setBusFormat(AudioBusFormat& output) override;
    // Blocks no longer than its scratch, as at negotiation.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Runs on the audio thread: no allocation, no lock. False for a block larger than the
    // scratch or without a sample rate (nothing written).
    bool produce(AudioBus& output) override;

private:
    SineGenerator generator;
    ADSREnvelope envelope;
    buffer::AudioData<float> envelopeScratch;
};

} // namespace tessaron
