#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioSourceNode.h"

namespace tessaron {

// A source with exactly one output bus; the list forms check and forward as in
// SingleBusAudioProcessorNode.
//
// Runs on the processing thread: no allocation, no lock.
class TESSARON_API SingleBusAudioSourceNode : public AudioSourceNode {
public:
    SingleBusAudioSourceNode();
    ~SingleBusAudioSourceNode() override;

    bool setBusFormats(AudioBusFormatList& busFormats) override;
    bool produce(AudioBusList& buses) override;

    virtual bool setBusFormat(AudioBusFormat& output) = 0;
    virtual bool produce(AudioBus& output) = 0;
};

} // namespace tessaron
