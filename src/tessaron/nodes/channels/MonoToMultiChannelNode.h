#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

namespace tessaron {

// A mono input copied to every channel of the output.
class TESSARON_API MonoToMultiChannelNode : public SingleBusAudioProcessorNode {
public:
    MonoToMultiChannelNode();
    ~MonoToMultiChannelNode() override;

    // A set output (any channel count) makes the input mono at its rate and frames; otherwise a
    // set mono input makes the output stereo.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Silence when the input is not connected. Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;

    static NodeTypeInfo getNodeTypeInfo();

    using SingleBusAudioProcessorNode::process;
};

} // namespace tessaron
