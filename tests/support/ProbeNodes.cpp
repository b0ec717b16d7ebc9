/*
 * Fills ProbeNodeFactory's catalogue under the factory's name. Each accepted type gets a
 * constructor that makes a ProbeNode tagged with that name. Each declined type gets one that
 * returns null.
 */
#include "support/ProbeNodes.h"

#include <utility>

namespace tessaron::test {

ProbeNode::ProbeNode(const TSAnyMap& configuration) : Node(1, 1), configuration(configuration) {
    type = "ProbeNode";
}

ProbeNodeFactory::ProbeNodeFactory(std::string factoryName, const std::vector<std::string>& types,
                                   const std::vector<std::string>& declinedTypes)
    : name(std::move(factoryName)) {
    for (const std::string& type : types) {
        NodeTypeInfo info;
        info.nameSpace = name;
        info.type = type;
        info.displayName = type + " by " + name;
        // The name is captured by value, so the constructor does not depend on this factory
        // object.
        registerNode(info, [factory = name](const TSAnyMap& config) -> Node* {
            auto* node = new ProbeNode(config);
            node->builtBy = factory;
            return node;
        });
    }
    for (const std::string& type : declinedTypes) {
        NodeTypeInfo info;
        info.nameSpace = name;
        info.type = type;
        registerNode(info, [](const TSAnyMap&) -> Node* { return nullptr; });
    }
}

std::string ProbeNodeFactory::getName() { return name; }

} // namespace tessaron::test
