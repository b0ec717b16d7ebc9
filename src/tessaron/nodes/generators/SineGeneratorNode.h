#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/dsp/SineGenerator.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"

namespace tessaron {

// A sine in every channel of its output (the same sample per frame), with the properties
// "frequency" and "amplitude" (unchecked). Configuration: "frequency" (float, default 440) and
// "amplitude" (float, default 1; the output starts at it, without a glide); other keys are
// ignored. It takes whatever format the graph negotiates downstream, and its waveform carries on
// across blocks and graph restarts.
//
// Threads: the properties reach the generator's atomics only; produce runs on the audio thread.
class TESSARON_API SineGeneratorNode : public SingleBusAudioSourceNode {
public:
    SineGeneratorNode();
    // Throws the map's exception for a value that does not convert to float.
    explicit SineGeneratorNode(const TSAnyMap& configuration);
    ~SineGeneratorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    float getFrequency() const { return generator.getFrequency(); }
    void setFrequency(float value) { generator.setFrequency(value); }
    float getAmplitude() const { return generator.getAmplitude(); }
    void setAmplitude(float value) { generator.setAmplitude(value); }

    using SingleBusAudioSourceNode::produce;
    using SingleBusAudioSourceNode::setBusFormats;
    // Accepts any format and leaves it as it is.
    bool setBusFormat(AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool produce(AudioBus& output) override;

private:
    SineGenerator generator;
};

} // namespace tessaron
