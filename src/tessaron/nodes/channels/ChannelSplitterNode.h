#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// One multi-channel input, N mono outputs: output c carries input channel c.
//
// Configuration: "numberOfOutputs" (default 2; outside 1..64 the constructor throws
// std::out_of_range).
class TESSARON_API ChannelSplitterNode : public AudioProcessorNode {
public:
    explicit ChannelSplitterNode(const TSAnyMap& configuration = TSAnyMap());
    ~ChannelSplitterNode() override;

    // A set input makes every output mono at its rate and frames (its channel count is not
    // compared with N). Otherwise the first set output, which must be mono, gives the format of
    // every output and of the input, whose channel count becomes the larger of 2 and N.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // Input channels beyond N are dropped; outputs beyond the input's channels, and every output
    // when the input is not connected, are cleared so that no stale pooled audio leaks through.
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
