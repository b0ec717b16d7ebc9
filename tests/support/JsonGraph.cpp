/*
 * Builds a graph from JSON text through the object factory and starts it, turning a null graph or
 * a failed start into std::runtime_error.
 */
#include "support/JsonGraph.h"

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/TessaronObjectFactory.h"

namespace tessaron::test {

std::unique_ptr<AudioGraph> startGraph(const std::string& json) {
    std::unique_ptr<AudioGraph> graph = TessaronObjectFactory::createGraph(TSAnyMap::jsonToMap(json), nullptr);
    if (!graph) {
        throw std::runtime_error("The graph configuration is not a map.");
    }
    // The start error's message goes into the exception text, so the test log shows why.
    const Result<void> started = graph->start();
    if (started.isError()) {
        throw std::runtime_error("The graph did not start: " + started.error().message);
    }
    return graph;
}

} // namespace tessaron::test
