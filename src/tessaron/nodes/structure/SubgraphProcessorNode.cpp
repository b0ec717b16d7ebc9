/*
 * Runs an inner AudioGraph as one processor node. The public constructor reads the output count
 * and passes it to a private constructor, which reads the input count for the AudioProcessorNode
 * base and then builds and starts the inner graph. Each block first asks subgraph::fits whether
 * the graph exists, runs and matches both bus counts; if not, inputs pass straight through to
 * outputs.
 */
#include "tessaron/nodes/structure/SubgraphProcessorNode.h"

#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/structure/SubgraphSupport.h"

namespace tessaron {

namespace {
constexpr char className[] = "SubgraphProcessorNode";
}

// "numberOfOutputs" is read before "numberOfInputs".
SubgraphProcessorNode::SubgraphProcessorNode(const TSAnyMap& configuration)
    : SubgraphProcessorNode(configuration, subgraph::readBusCount(configuration, "numberOfOutputs")) {}

SubgraphProcessorNode::SubgraphProcessorNode(const TSAnyMap& configuration, unsigned int numberOfOutputs)
    : AudioProcessorNode(subgraph::readBusCount(configuration, "numberOfInputs"), numberOfOutputs) {
    type = className;
    // The count keys are listed so that buildInnerGraph does not log them as unknown parameters.
    graph = subgraph::buildInnerGraph(*this, configuration, className, {"numberOfInputs", "numberOfOutputs"});
}

// The inner graph goes first: its destructor stops it and takes it out of the object store.
SubgraphProcessorNode::~SubgraphProcessorNode() = default;

NodeTypeInfo SubgraphProcessorNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("SubgraphProcessor", "Subgraph Processor",
                                  "Encapsulates multiple nodes into a ProcessorNode.",
                                  {category::audioProcessing, category::utility});
}

AudioGraph* SubgraphProcessorNode::getGraph() const { return graph.get(); }

void SubgraphProcessorNode::visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) {
    subgraph::visitNodesOf(graph.get(), visit);
}

bool SubgraphProcessorNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    // Matching is left to AudioBusFormatList, so the inner graph's own formats play no part in
    // negotiation.
    return AudioBusFormatList::matchBusFormats(inputBusFormats, outputBusFormats);
}

bool SubgraphProcessorNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    // A missing, stopped or mismatched graph passes audio through rather than silencing it: each
    // connected output copies the input of the same index, and any output beyond the inputs is
    // cleared.
    if (!subgraph::fits(graph.get(), inBuses.getNumberOfBuses(), outBuses.getNumberOfBuses())) {
        subgraph::passThrough(inBuses, outBuses);
        return false;
    }
    if (graph->process(inBuses, outBuses)) {
        return true;
    }
    // Zeroing only the buses that have a buffer keeps a refused block from leaving the previous
    // block's samples on the outputs.
    subgraph::clearConnected(outBuses);
    return false;
}

} // namespace tessaron
