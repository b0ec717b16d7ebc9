#pragma once

#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/NodeFactory.h"
#include "tessaron/sdk/Extension.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaron::test {

// An extension with a given name and node factory (possibly none) whose initialise answers the
// given failure text, or success when it is empty. It records what it was asked.
class ScriptedExtension : public Extension {
public:
    ScriptedExtension(std::string name, std::shared_ptr<NodeFactory> factory, std::string failure = "");

    Result<void> initialize(const TSAnyMap& config) override;
    Result<void> deinitialize() override;
    std::string getName() override;
    std::shared_ptr<NodeFactory> getNodeFactory() override;

    std::vector<TSAnyMap> configurations;
    int deinitializations = 0;

private:
    std::string name;
    std::shared_ptr<NodeFactory> factory;
    std::string failure;
};

} // namespace tessaron::test
