/*
 * Runs an inner AudioGraph as a sink. The constructor reads only "numberOfInputs" for the
 * AudioSinkNode base, then builds and starts the inner graph. Each block checks the graph against
 * the input count alone and feeds the inputs into it with an empty output list.
 */
#include "tessaron/nodes/structure/SubgraphSinkNode.h"

#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/structure/SubgraphSupport.h"

#include <optional>

namespace tessaron {

namespace {
constexpr char sinkClassName[] = "SubgraphSinkNode";
}

SubgraphSinkNode::SubgraphSinkNode(const TSAnyMap& configuration)
    : AudioSinkNode(subgraph::readBusCount(configuration, "numberOfInputs")) {
    type = sinkClassName;
    graph = subgraph::buildInnerGraph(*this, configuration, sinkClassName, {"numberOfInputs"});
}

SubgraphSinkNode::~SubgraphSinkNode() = default;

NodeTypeInfo SubgraphSinkNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("SubgraphSink", "Subgraph Sink",
                                  "Encapsulates multiple nodes into a SinkNode.",
                                  {category::audioProcessing, category::utility});
}

AudioGraph* SubgraphSinkNode::getGraph() const { return graph.get(); }

void SubgraphSinkNode::visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) {
    subgraph::visitNodesOf(graph.get(), visit);
}

// Unset input formats copy the first set one, so the inner graph's input node sees one rate and
// block length.
bool SubgraphSinkNode::setBusFormats(AudioBusFormatList& busFormats) {
    return subgraph::fillUnsetFormats(busFormats);
}

bool SubgraphSinkNode::consume(AudioBusList& buses) {
    // The output count is std::nullopt: a sink has no outer outputs to compare with the inner
    // output node.
    if (!subgraph::fits(graph.get(), buses.getNumberOfBuses(), std::nullopt)) {
        return false;
    }
    // noBuses holds zero buses; the block's answer is the inner graph's own.
    return graph->process(buses, noBuses);
}

} // namespace tessaron
