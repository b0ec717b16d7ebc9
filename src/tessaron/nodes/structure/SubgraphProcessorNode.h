#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

#include <functional>
#include <memory>

namespace tessaron {

class AudioGraph;

// A whole AudioGraph as one processor: each block runs the inner graph with this node's input
// buses as the graph's inputs and its output buses as the graph's outputs.
//
// Configuration: "numberOfInputs" and "numberOfOutputs" (default 1, at most 64; more throws) and
// "graph", the inner graph's configuration. The inner graph is built and started here and lives
// as long as the node, which owns it; its input node must have numberOfInputs outputs and its
// output node numberOfOutputs inputs. Without a fitting graph, each block copies inputs to
// outputs and answers false.
//
// Threads: blocks run on the outer graph's audio thread; the inner graph has no thread of its
// own. It is built and started in the constructor and never replaced, and goes with the node. It
// is in the object store as this node's child, so facade calls reach it from any thread: its
// state, configuration, data connections and edits, which it guards itself (AudioGraph). A block
// runs it only while it is started, and a started graph refuses edits of its nodes and audio
// connections.
class TESSARON_API SubgraphProcessorNode : public AudioProcessorNode {
public:
    explicit SubgraphProcessorNode(const TSAnyMap& configuration);
    ~SubgraphProcessorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Null when the configuration held no "graph".
    AudioGraph* getGraph() const;

    // One format for every input and output; the inner graph does not take part.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // When the inner graph refuses the block, the connected outputs are cleared.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

protected:
    // The inner graph's nodes.
    void visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) override;

private:
    SubgraphProcessorNode(const TSAnyMap& configuration, unsigned int numberOfOutputs);

    std::unique_ptr<AudioGraph> graph;
};

} // namespace tessaron
