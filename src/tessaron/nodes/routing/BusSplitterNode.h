#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// One input, N outputs: every connected output carries a copy of the input.
//
// Configuration: "numberOfOutputs" (default 4; outside 1..64 the constructor throws
// std::out_of_range).
class TESSARON_API BusSplitterNode : public AudioProcessorNode {
public:
    explicit BusSplitterNode(const TSAnyMap& configuration = TSAnyMap());
    ~BusSplitterNode() override;

    // Every bus shares one format: the set ones must agree, and at least one must be set.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
