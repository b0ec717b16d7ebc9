#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioNode.h"

namespace tessaron {

// A node with input buses only (meters, recorders, the graph's output node). The contract of
// setBusFormats and of the block operation is AudioProcessorNode's, for the inputs alone.
//
// Both run on the processing thread: no allocation, no lock.
class TESSARON_API AudioSinkNode : public AudioNode {
public:
    explicit AudioSinkNode(unsigned int numberOfInputs);
    ~AudioSinkNode() override;

    virtual bool setBusFormats(AudioBusFormatList& busFormats) = 0;
    virtual bool consume(AudioBusList& buses) = 0;
};

} // namespace tessaron
