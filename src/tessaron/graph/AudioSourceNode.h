#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioNode.h"

namespace tessaron {

// A node with output buses only (generators, players, the graph's input node). The contract of
// setBusFormats and of the block operation is AudioProcessorNode's, for the outputs alone.
//
// Both run on the processing thread: no allocation, no lock.
class TESSARON_API AudioSourceNode : public AudioNode {
public:
    explicit AudioSourceNode(unsigned int numberOfOutputs);
    ~AudioSourceNode() override;

    virtual bool setBusFormats(AudioBusFormatList& busFormats) = 0;
    virtual bool produce(AudioBusList& buses) = 0;
};

} // namespace tessaron
