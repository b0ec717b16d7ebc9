#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

namespace tessaron {

// Copies its input to its output (silence when the input is not connected).
class TESSARON_API PassthroughNode : public SingleBusAudioProcessorNode {
public:
    PassthroughNode();
    ~PassthroughNode() override;

    // One format on both sides.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
