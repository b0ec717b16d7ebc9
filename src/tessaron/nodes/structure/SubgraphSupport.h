#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/TSAnyMap.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tessaron {

class AudioGraph;
class Node;
class TessaronObject;

// What the three subgraph nodes share: reading their configuration, building the inner graph and
// deciding per block whether it can run on the node's buses. Internal to the library.
namespace subgraph {

// The bus count under key (default 1). Throws std::runtime_error outside 0..64, before the node
// allocates anything for its buses.
unsigned int readBusCount(const TSAnyMap& configuration, const char* key);

// How deep subgraph nodes may nest (a node whose graph holds another is two levels). Each level
// holds a copy of the configuration below it, so the cost of nesting grows with its square.
inline constexpr unsigned int maxNestingDepth = 16;

// Walks the configuration in key order: "graph" builds the inner graph through
// TessaronObjectFactory (parented to owner) and starts it; the keys in busCountKeys were read
// already; anything else is logged as "[<className>] Unknown parameter: <key>". Answers null
// without "graph". Throws "Could not create graph in <className>." when the factory answers
// nothing, the conversion's exception when "graph" is not a map, and std::runtime_error naming
// maxNestingDepth when this node would be nested deeper.
std::unique_ptr<AudioGraph> buildInnerGraph(TessaronObject& owner, const TSAnyMap& configuration,
                                            const char* className, std::initializer_list<const char*> busCountKeys);

// Whether the graph exists, runs, and its input node has inputs outputs (its output node
// outputs inputs); an absent count is not checked.
bool fits(const AudioGraph* graph, std::optional<unsigned int> inputs, std::optional<unsigned int> outputs);

// The subgraph sink and source: every unset format takes the first set one. Set formats may
// differ in channels but, as the inner graph's own input and output nodes require, not in rate or
// block length (false). True when nothing is set yet.
bool fillUnsetFormats(AudioBusFormatList& busFormats);

// Calls visit with each node of the graph that carries audio: what a subgraph node holds.
// Nothing without a graph.
void visitNodesOf(const AudioGraph* graph, const std::function<void(Node&)>& visit);

// Zeroes every bus that has a buffer; a bus without one is left alone.
void clearConnected(const AudioBusList& buses);

// Each output with a buffer copies the input of the same index, or is cleared when that input
// has no buffer or does not exist.
void passThrough(const AudioBusList& inputs, const AudioBusList& outputs);

} // namespace subgraph
} // namespace tessaron
