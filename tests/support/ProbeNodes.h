#pragma once

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/NodeFactory.h"

#include <string>
#include <vector>

namespace tessaron::test {

// A node without audio that keeps the configuration it was built from and the name of the
// factory that built it. Constructing one needs an initialised SDK.
class ProbeNode : public Node {
public:
    explicit ProbeNode(const TSAnyMap& configuration = TSAnyMap());

    TSAnyMap configuration;
    std::string builtBy;
};

// A node factory named `name` that builds a ProbeNode for each of `types`, and answers null for
// each of `declinedTypes` although they are registered.
class ProbeNodeFactory : public NodeFactory {
public:
    ProbeNodeFactory(std::string name, const std::vector<std::string>& types,
                     const std::vector<std::string>& declinedTypes = {});

    std::string getName() override;

private:
    std::string name;
};

} // namespace tessaron::test
