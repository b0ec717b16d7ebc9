#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/dsp/Offsetter.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

namespace tessaron {

// Adds a constant to every sample, without clamping. Not in the built-in catalogue: hosts
// create it in code and change the offset through setOffset (no property).
//
// Threads: setOffset may be called at any time; a change takes effect at the next block.
class TESSARON_API OffsetNode : public SingleBusAudioProcessorNode {
public:
    explicit OffsetNode(float offset);
    ~OffsetNode() override;

    void setOffset(float offset);
    float getOffset() const;

    // One format on both sides.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // An input that is not connected reads as silence (the output is the offset alone). Runs on
    // the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;

private:
    Offsetter offsetter;
};

} // namespace tessaron
