#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/dsp/WhiteNoiseGenerator.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"

namespace tessaron {

// White noise at full amplitude in every channel of its output (the same sample per frame). No
// configuration, no properties; it takes whatever format the graph negotiates downstream.
class TESSARON_API WhiteNoiseGeneratorNode : public SingleBusAudioSourceNode {
public:
    WhiteNoiseGeneratorNode();
    ~WhiteNoiseGeneratorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    using SingleBusAudioSourceNode::produce;
    using SingleBusAudioSourceNode::setBusFormats;
    // Accepts any format and leaves it as it is.
    bool setBusFormat(AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool produce(AudioBus& output) override;

private:
    WhiteNoiseGenerator generator;
};

} // namespace tessaron
