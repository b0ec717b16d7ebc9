/*
 * Runs an inner AudioGraph as a source. Only "numberOfOutputs" is read, for the AudioSourceNode
 * base. Each block runs the inner graph with an empty input list and writes straight into this
 * node's output buses; formats are filled as for the sink.
 */
#include "tessaron/nodes/structure/SubgraphSourceNode.h"

#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/structure/SubgraphSupport.h"

#include <optional>

namespace tessaron {

namespace {
constexpr char sourceClassName[] = "SubgraphSourceNode";
}

SubgraphSourceNode::SubgraphSourceNode(const TSAnyMap& configuration)
    : AudioSourceNode(subgraph::readBusCount(configuration, "numberOfOutputs")) {
    type = sourceClassName;
    graph = subgraph::buildInnerGraph(*this, configuration, sourceClassName, {"numberOfOutputs"});
}

SubgraphSourceNode::~SubgraphSourceNode() = default;

NodeTypeInfo SubgraphSourceNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("SubgraphSource", "Subgraph Source",
                                  "Encapsulates multiple nodes into a SourceNode.",
                                  {category::audioProcessing, category::utility});
}

AudioGraph* SubgraphSourceNode::getGraph() const { return graph.get(); }

void SubgraphSourceNode::visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) {
    subgraph::visitNodesOf(graph.get(), visit);
}

bool SubgraphSourceNode::setBusFormats(AudioBusFormatList& busFormats) {
    return subgraph::fillUnsetFormats(busFormats);
}

bool SubgraphSourceNode::produce(AudioBusList& buses) {
    // && stops at a failed fits, so graph->process is reached only with a non-null, running graph
    // whose output node matches the bus count.
    if (subgraph::fits(graph.get(), std::nullopt, buses.getNumberOfBuses()) && graph->process(noBuses, buses)) {
        return true;
    }
    // A failed check and a refused block end alike: the connected outputs are zeroed, never left
    // with an earlier block.
    subgraph::clearConnected(buses);
    return false;
}

} // namespace tessaron
