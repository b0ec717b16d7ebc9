#pragma once

#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/Node.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace tessaron::test {

// A graph built from JSON configuration text through TessaronObjectFactory (nodes created by type
// ID, the graph in the object store) and started. Building errors pass through as exceptions; a
// graph that does not start throws std::runtime_error.
std::unique_ptr<AudioGraph> startGraph(const std::string& json);

// The graph's member with that ID as the given class; throws std::runtime_error when there is
// none of that class.
template <typename NodeClass>
NodeClass& nodeOf(const AudioGraph& graph, const std::string& id) {
    auto* node = dynamic_cast<NodeClass*>(graph.getNodeByID(id));
    if (node == nullptr) {
        throw std::runtime_error("No node '" + id + "' of the expected class.");
    }
    return *node;
}

} // namespace tessaron::test
