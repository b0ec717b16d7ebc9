#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioSinkNode.h"

namespace tessaron {

// A sink with exactly one input bus; the list forms check and forward as in
// SingleBusAudioProcessorNode.
//
// Runs on the processing thread: no allocation, no lock.
class TESSARON_API SingleBusAudioSinkNode : public AudioSinkNode {
public:
    SingleBusAudioSinkNode();
    ~SingleBusAudioSinkNode() override;

    bool setBusFormats(AudioBusFormatList& busFormats) override;
    bool consume(AudioBusList& buses) override;

    virtual bool setBusFormat(AudioBusFormat& input) = 0;
    virtual bool consume(AudioBus& input) = 0;
};

} // namespace tessaron
