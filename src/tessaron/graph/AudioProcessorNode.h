#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioNode.h"

namespace tessaron {

// A node with input and output buses.
//
// setBusFormats receives one list per direction, sized by the bus counts. Entries coming from
// connected neighbours are set; the node checks them, writes every entry it can decide and answers
// false when it cannot work with the combination. After true, the graph requires every entry set.
//
// process runs once per block on the processing thread, in the graph's order. A connected bus
// carries a planar pooled buffer in the agreed format; an unconnected one carries none and must
// not be touched. Output buffers are not cleared beforehand; an input buffer is the upstream
// output's own buffer, shared with every other reader of that output.
//
// Both run on the processing thread: no allocation, no lock.
class TESSARON_API AudioProcessorNode : public AudioNode {
public:
    AudioProcessorNode(unsigned int numberOfInputs, unsigned int numberOfOutputs);
    ~AudioProcessorNode() override;

    virtual bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) = 0;
    virtual bool process(AudioBusList& inBuses, AudioBusList& outBuses) = 0;
};

} // namespace tessaron
