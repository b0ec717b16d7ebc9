#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/graph/Node.h"
#include "tessaron/nodes/gain/GainNode.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"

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
    registerPlain<WhiteNoiseGeneratorNode>(*this);
    registerConfigured<SineGeneratorNode>(*this);
    registerConfigured<GainNode>(*this);
}

TessaronNodeFactory::~TessaronNodeFactory() = default;

std::string TessaronNodeFactory::getName() { return "Tessaron"; }

} // namespace tessaron
