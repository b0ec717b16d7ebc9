#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/graph/Node.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"
#include "tessaron/nodes/resampling/ResampledSourceNode.h"
#include "tessaron/nodes/resampling/ResamplerNode.h"
#include "tessaron/nodes/structure/PipeSinkNode.h"
#include "tessaron/nodes/structure/PipeSourceNode.h"
#include "tessaron/nodes/structure/SubgraphProcessorNode.h"
#include "tessaron/nodes/structure/SubgraphSinkNode.h"
#include "tessaron/nodes/structure/SubgraphSourceNode.h"

namespace tessaron {

namespace {

// A type whose class is built from its configuration map.
template <typename NodeClass>
void registerConfigured(NodeFactory& factory) {
    factory.registerNode(NodeClass::getNodeTypeInfo(), [](const TSAnyMap& config) -> Node* { return new NodeClass(config); });
}

// A type whose class takes no configuration: the map is ignored.
template <typename NodeClass>
void registerPlain(NodeFactory& factory) {
    factory.registerNode(NodeClass::getNodeTypeInfo(), [](const TSAnyMap&) -> Node* { return new NodeClass(); });
}

} // namespace

TessaronNodeFactory::TessaronNodeFactory() {
    // The built-in types in catalogue order, one line each: registerConfigured<NodeClass>(*this)
    // for classes built from the map, registerPlain<NodeClass>(*this) for the others.
    registerConfigured<ResampledSourceNode>(*this);
    registerConfigured<ResampledSinkNode>(*this);
    registerConfigured<ResamplerNode>(*this);
    registerConfigured<SubgraphSourceNode>(*this);
    registerConfigured<SubgraphSinkNode>(*this);
    registerConfigured<SubgraphProcessorNode>(*this);
    registerConfigured<PipeSinkNode>(*this);
    registerConfigured<PipeSourceNode>(*this);
}

TessaronNodeFactory::~TessaronNodeFactory() = default;

std::string TessaronNodeFactory::getName() { return "Tessaron"; }

} // namespace tessaron
