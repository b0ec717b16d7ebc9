#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// N stereo inputs, one output of 2 x N channels: input i becomes output channels 2i and 2i + 1.
//
// Configuration: "numberOfInputs" (default 2; outside 1..64 the constructor throws
// std::out_of_range). Its type text is "StereoBusMerger", without "Node", as hosts know it.
class TESSARON_API StereoBusMergerNode : public AudioProcessorNode {
public:
    explicit StereoBusMergerNode(const TSAnyMap& configuration = TSAnyMap());
    ~StereoBusMergerNode() override;

    // Stereo inputs; the output has 2 x N channels.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // An input that is not connected gives silent channels. Runs on the audio thread: no
    // allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
