#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// N inputs, one output: the plain sample-by-sample sum of the connected inputs, in input order,
// neither scaled nor clamped.
//
// Configuration: "numberOfInputs" (default 4; outside 1..64 the constructor throws
// std::out_of_range).
class TESSARON_API MixerNode : public AudioProcessorNode {
public:
    explicit MixerNode(const TSAnyMap& configuration = TSAnyMap());
    ~MixerNode() override;

    // Every bus shares one format: the set ones must agree, and at least one must be set.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // The block is the output's size; an input that is not connected adds nothing (none connected:
    // silence). Runs on the audio thread: no allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
