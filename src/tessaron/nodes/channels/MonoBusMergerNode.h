#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// N mono inputs, one output of N channels: input i becomes output channel i.
//
// Configuration: "numberOfInputs" (default 2; outside 1..64 the constructor throws
// std::out_of_range).
class TESSARON_API MonoBusMergerNode : public AudioProcessorNode {
public:
    explicit MonoBusMergerNode(const TSAnyMap& configuration = TSAnyMap());
    ~MonoBusMergerNode() override;

    // Mono inputs; the output has N channels.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // An input that is not connected gives silent channels. Runs on the audio thread: no
    // allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
