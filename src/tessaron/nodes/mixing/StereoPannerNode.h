#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include <atomic>

namespace tessaron {

// Pans a stereo bus by attenuating one side: pan p below 0 scales the right channel by 1 + p,
// above 0 the left by 1 - p; -1 silences the right, 1 the left. Values outside -1 .. 1 are kept
// and give negative or larger-than-one gains. The switch is hard, at the next block.
//
// Threads: the control thread writes the pan, the audio thread reads it once per block.
class TESSARON_API StereoPannerNode : public SingleBusAudioProcessorNode {
public:
    StereoPannerNode();
    ~StereoPannerNode() override;

    float getPan() const;
    void setPan(float pan);

    // Stereo on both sides, one format.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Silence when the input is not connected. Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;

    static NodeTypeInfo getNodeTypeInfo();

private:
    std::atomic<float> pan{0.0f};
};

} // namespace tessaron
