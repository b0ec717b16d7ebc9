/*
 * Builds a graph from a map configuration under the given parent and returns it only after one
 * successful start, stopped again.
 */
#include "tessaron/engine/StartableGraph.h"

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"


namespace tessaron {

std::unique_ptr<AudioGraph> createStartableGraph(const TSAny& configuration, TessaronObject& parent,
                                                 Result<void>& outcome) {
    std::unique_ptr<AudioGraph> created =
        TessaronObjectFactory::createGraph(TSAny::convert<TSAnyMap>(configuration), &parent);
    if (!created) {
        outcome = Error("Could not create audio graph.");
        return nullptr;
    }
    outcome = created->start();
    if (outcome.isError()) {
        return nullptr;
    }
    // The stop's result is discarded, so a graph that started is returned even when stopping
    // reports an error.
    static_cast<void>(created->stop());
    return created;
}

} // namespace tessaron
