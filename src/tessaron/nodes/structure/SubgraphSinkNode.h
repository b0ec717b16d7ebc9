#pragma once

#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioSinkNode.h"

#include <functional>
#include <memory>

namespace tessaron {

class AudioGraph;

// A whole AudioGraph as one sink: each block feeds this node's input buses into the inner graph,
// which produces nothing for the outer graph.
//
// Configuration: "numberOfInputs" (default 1, at most 64; more throws) and "graph". The inner
// graph is built, started and owned as in SubgraphProcessorNode; its input node must have
// numberOfInputs outputs. Without a fitting graph a block answers false and leaves the inputs
// alone: they are the upstream outputs' buffers, which other nodes may also read.
//
// Threads: blocks run on the outer graph's audio thread; the inner graph has no thread of its
// own. It is built and started in the constructor and never replaced, and goes with the node. It
// is in the object store as this node's child, so facade calls reach it from any thread: its
// state, configuration, data connections and edits, which it guards itself (AudioGraph). A block
// runs it only while it is started, and a started graph refuses edits of its nodes and audio
// connections.
class TESSARON_API SubgraphSinkNode : public AudioSinkNode {
public:
    explicit SubgraphSinkNode(const TSAnyMap& configuration);
    ~SubgraphSinkNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    AudioGraph* getGraph() const;

    // Unset formats take the first set one; false when set formats differ in rate or length.
    bool setBusFormats(AudioBusFormatList& busFormats) override;
    bool consume(AudioBusList& buses) override;

protected:
    // The inner graph's nodes.
    void visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) override;

private:
    std::unique_ptr<AudioGraph> graph;
    AudioBusArray<0> noBuses;
};

} // namespace tessaron
