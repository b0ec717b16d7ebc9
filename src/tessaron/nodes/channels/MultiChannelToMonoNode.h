#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include <atomic>

namespace tessaron {

// Every input channel mixed into a mono output: the sum of the channels, divided by their count
// while normalize is on (the default), limited to the float range; one channel is copied.
//
// Threads: the host may change normalize at any time; the audio thread reads it once per block.
class TESSARON_API MultiChannelToMonoNode : public SingleBusAudioProcessorNode {
public:
    MultiChannelToMonoNode();
    ~MultiChannelToMonoNode() override;

    void setNormalize(bool normalize);
    bool getNormalize() const;

    // A set output must be mono and makes the input stereo; otherwise a set input (any channel
    // count) makes the output mono.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Silence when the input is not connected. Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;

    static NodeTypeInfo getNodeTypeInfo();

    using SingleBusAudioProcessorNode::process;

private:
    std::atomic<bool> normalize{true};
};

} // namespace tessaron
