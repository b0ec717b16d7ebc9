#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"

#include <memory>
#include <string>

namespace tessaron {

class AudioGraph;

// Builds graphs from configuration maps or JSON text. The graph's own keys may be given directly
// or wrapped in "configuration" (else "config"); beside a wrapper, every other top-level key is
// copied into the graph's keys, replacing one of the same name. The caller owns the graph.
// TessaronObjectFactory::createGraph adds the ID, parent and object-store entry on top.
class TESSARON_API AudioGraphFactory {
public:
    AudioGraphFactory() = delete;

    // Null (logged) when the wrapped configuration is not a map. The graph's construction
    // exceptions pass to the caller.
    static std::unique_ptr<AudioGraph> createGraph(const std::string& id, const TSAnyMap& configuration);
    // A graph with the empty ID, no parent and not in the object store (its two own nodes are).
    // Null, logged, for text that does not parse and for any failure to build the graph.
    static std::unique_ptr<AudioGraph> parseJSON(const std::string& json);
    static std::unique_ptr<AudioGraph> parseJSON(const char* json);
};

} // namespace tessaron
