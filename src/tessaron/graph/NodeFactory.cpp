/*
 * Backs NodeFactory with two maps keyed by the bare type name, one for the type records and one
 * for the creators. registerNode writes both maps, getNodeTypes copies the records out, and
 * createNode finds a creator and calls it. Lookups are exact string matches and do no namespace
 * handling.
 */
#include "tessaron/graph/NodeFactory.h"

#include "tessaron/graph/Node.h"

#include <unordered_map>
#include <utility>

namespace tessaron {

class NodeFactory::Impl {
public:
    // Both always hold the same keys.
    std::unordered_map<std::string, NodeTypeInfo> nodeTypeInfos;
    std::unordered_map<std::string, NodeCreator> nodeCreators;
};

NodeFactory::NodeFactory() : impl(std::make_unique<Impl>()) {}

NodeFactory::~NodeFactory() = default;

std::vector<NodeTypeInfo> NodeFactory::getNodeTypes() {
    std::vector<NodeTypeInfo> types;
    types.reserve(impl->nodeTypeInfos.size());
    for (const auto& entry : impl->nodeTypeInfos) {
        types.push_back(entry.second);
    }
    return types;
}

Node* NodeFactory::createNode(const std::string& type, const TSAnyMap& config) {
    const auto creator = impl->nodeCreators.find(type);
    // An empty creator counts as unregistered, so the caller gets null instead of a
    // std::bad_function_call.
    if (creator == impl->nodeCreators.end() || !creator->second) {
        return nullptr;
    }
    return creator->second(config);
}

void NodeFactory::registerNode(const NodeTypeInfo& info, NodeCreator creator) {
    impl->nodeTypeInfos.insert_or_assign(info.type, info);
    impl->nodeCreators.insert_or_assign(info.type, std::move(creator));
}

} // namespace tessaron
