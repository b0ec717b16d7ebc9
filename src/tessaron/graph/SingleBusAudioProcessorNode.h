#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// A processor with exactly one input and one output bus. The list forms refuse (logging the
// condition) lists of any other length, and otherwise hand the lists' own entry 0 to the
// single-bus operations, so a format written there lands in the graph's list.
//
// Runs on the processing thread: no allocation, no lock.
class TESSARON_API SingleBusAudioProcessorNode : public AudioProcessorNode {
public:
    SingleBusAudioProcessorNode();
    ~SingleBusAudioProcessorNode() override;

    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    virtual bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) = 0;
    virtual bool process(AudioBus& input, AudioBus& output) = 0;
};

} // namespace tessaron
