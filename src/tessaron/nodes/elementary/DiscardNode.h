#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/AudioSinkNode.h"

namespace tessaron {

// Closes an open end of a graph: takes one input in whatever format reaches it and ignores it.
class TESSARON_API DiscardNode : public AudioSinkNode {
public:
    DiscardNode();
    ~DiscardNode() override;

    // Accepts any formats and sets none.
    bool setBusFormats(AudioBusFormatList& busFormats) override;
    bool consume(AudioBusList& buses) override;

    static NodeTypeInfo getNodeTypeInfo();
};

} // namespace tessaron
