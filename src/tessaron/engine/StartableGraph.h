#pragma once

#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"

#include <memory>

namespace tessaron {

class AudioGraph;
class TessaronObject;

// An engine's "graph" value: builds the graph through TessaronObjectFactory with the engine as
// parent, then starts and stops it once, so that an engine refuses a graph that could not run
// when it is set rather than at its first block. Answers the stopped graph, or null with the
// reason in `outcome` ("Could not create audio graph." when no graph comes back, the start's own
// error when it does not start), so that the caller keeps what it had. A value that is not a map,
// and errors while the graph is built, raise out of it.
std::unique_ptr<AudioGraph> createStartableGraph(const TSAny& configuration, TessaronObject& parent,
                                                 Result<void>& outcome);

} // namespace tessaron
