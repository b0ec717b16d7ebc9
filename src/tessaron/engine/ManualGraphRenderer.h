#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/Engine.h"

#include <memory>
#include <string>

namespace tessaron {

// The engine through which a host runs a graph block by block on sample memory of its own
// (engine type "Manual"). The value "graph" builds the graph from its configuration and starts
// it; the action "process" runs one block on the caller's thread:
//
//   "numChannels", "numFrames", "sampleRate"  required unsigned integers
//   "inputBuffer", "outputBuffer"             optional pointer values (TSAny(float*)): the host's
//                                             samples; absent means no bus on that side
//   "isInterleaved"                           optional bool, default false; read only for 2 or
//                                             more channels
//
// One channel: the pointer is one array of numFrames floats. Planar (2 or more channels): the
// pointer is an array of numChannels channel pointers, cast to float*. Interleaved: one array
// of numChannels x numFrames floats, sample (c, f) at c + f * numChannels.
//
// Mono and planar blocks are processed in the host's memory; interleaved blocks go through two
// scratch blocks of 2 channels x 48000 frames allocated at construction, so larger interleaved
// blocks are refused. "process" answers true when the graph ran the block. A side whose graph node
// is not connected is not passed to the graph at all; an output the graph did not write (that side
// not connected, or the block refused by the graph) is cleared, so the host never reads stale
// samples. Refusals (error results):
//   "Cannot run a block of this engine from inside one of its own blocks." (a listener of its
//    nodes, a data connection's delivery inside its block, or another engine's block run from
//    inside it, asked for one; the enclosing block goes on untouched)
//   "Missing '<key>' parameter in process action." and "Value for key '<key>' must be a finite
//    number." (one of the three numbers)
//   "Audio graph is not set."
//   "Parameters 'numChannels' and 'numFrames' must be greater than 0."
//   "Parameter 'inputBuffer' must be a non-null buffer pointer." (and 'outputBuffer')
//   "Interleaved blocks are limited to 2 channels and 48000 frames."
//   "Parameter 'numFrames' (<n>) exceeds the <m> frames per block that the audio graph can
//    process." (m: AudioGraph::getMaxNumberOfBlockFrames at the block's sample rate)
//   (all of these before the graph or the host's memory is touched), and once the graph has
//   refused the block (logging why; the output cleared as above):
//   "The audio graph refused the block of <c> channels and <f> frames at <r> Hz."
//
// Threads: a block runs on the caller's thread; values and other actions run on control threads,
// several at once (a listener's facade call runs beside another thread's control call). The host
// never runs two blocks of one engine at once on two threads; on one thread a block inside one
// of the same engine's blocks is refused (above). A block allocates nothing, takes no lock and
// never waits, its answer included (a TSAny holding true, kept inline); it reads its parameters
// in place.
// It takes the published graph at its start and runs that one to its end. A new "graph" is
// published at once and never waits for a block: the graph it replaces leaves the object store at
// once and is freed, never on a block's path, once no block is on it (at once, or at a later
// "graph" or the engine's destruction). Replacements from several threads are ordered by a small
// lock that only they take. Setting "graph" from inside one of this engine's blocks, also from a
// block of another engine nested in one (run by a listener of this engine's nodes), is refused
// ("Cannot set the audio graph from inside one of its own blocks."). Destruction waits for a block
// running on another thread. A block is a DeferredWork::BlockScope: a listener of the graph's
// nodes that destroys this engine during the block has it deleted on the hand-off thread once the
// block is done.
class TESSARON_API ManualGraphRenderer : public Engine {
public:
    // Applies every configuration entry through setValue, in ascending key order, and drops the
    // results: unknown keys and a graph that cannot be built leave the engine without them. A
    // graph that is built but cannot start throws Engine::ConfigurationError with its start
    // failure. Exceptions raised while a graph is built pass to the caller.
    ManualGraphRenderer(const std::string& objectID, const TSAnyMap& configuration);
    // Releases the graphs (destroying each unless someone else holds it), then the object.
    ~ManualGraphRenderer() override;

    // "graph": a graph configuration map; builds the graph through TessaronObjectFactory with this
    // engine as parent, starts it and replaces the previous one with it. "Could not create audio
    // graph." and the graph's own start failure keep the previous graph. A value that is not a map
    // throws the conversion's exception. Other keys go to Engine.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "graph": the graph's object ID, or "Audio graph is not set.". Other keys go to Engine.
    Result<TSAny> getValue(const std::string& key) override;
    // "process": one block (see above). Other actions go to Engine, so "start" and "stop" answer
    // that they are not implemented and "isRunning" has no value.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // What the store holds under a URI, for processStoredEngine.
    enum class StoredObject { ManualEngine, OtherObject, None };

    // For the facade: runs "process" on the manual engine that the store finds under the URI or
    // ID, without the control lock, so that a host's block never waits for another thread's
    // control call. The engine is found and its block counted in under the store's own lock, so a
    // destruction (which takes the engine out of the store first) waits for the block. found
    // tells what the store holds there; unless it is a manual engine, nothing ran and the answer
    // is an error: "Could not find object with URI: <uri>" when there is no object at all,
    // "No manual engine is stored under <uri>." for another object.
    static Result<TSAny> processStoredEngine(const std::string& objectURI, const TSAnyMap& params,
                                             StoredObject& found);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
