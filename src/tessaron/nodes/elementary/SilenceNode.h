#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/AudioSourceNode.h"

namespace tessaron {

// One output of zeros, in whatever format the node it feeds asks for.
class TESSARON_API SilenceNode : public AudioSourceNode {
public:
    SilenceNode();
    ~SilenceNode() override;

    // Accepts any formats and sets none.
    bool setBusFormats(AudioBusFormatList& busFormats) override;
    // Runs on the audio thread: no allocation, no lock.
    bool produce(AudioBusList& buses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
