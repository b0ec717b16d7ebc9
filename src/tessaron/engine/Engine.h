#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tessaron {

class AudioGraph;

// The base of every engine: an addressable object of type "engine" with a type (the full type
// ID the object factory writes), a title and a description. It describes the read-only property
// "isRunning" and the actions "start" and "stop" but carries none of them out: a concrete engine
// answers them in its own setValue, getValue and callAction and hands everything else down here.
// Left unanswered, "isRunning" reads "Property `isRunning` does not have a value." and "start"
// and "stop" answer "Action `start` is not implemented.".
//
// Engines that start their graph as soon as the value "graph" sets it take it through
// createStartedGraph: a graph that cannot start is refused with its start failure and the previous
// graph stays; a constructor whose configuration holds such a graph throws ConfigurationError,
// which TessaronObjectFactory::createEngine answers as the creation's error.
//
// Threads: values and actions run on the caller's thread, from several threads at once (a
// listener's facade call runs without the control mutex). The type, title and description are kept
// by the property registry, safe to read and write from two threads at once. An engine that
// carries out "start" and "stop" runs them one at a time, and puts off those called inside an
// event delivery until the delivering thread has left it (DeferredControl): a delivery may run on
// the very thread that a stop must end or wait for.
//
// Destruction. destroyEngine marks the engine (markDestroyed) before it answers: what the engine
// still runs reads the mark (isBeingDestroyed, at every block of a render) and stops, and what it
// would make visible (an Offline render's files) goes through publishUnlessDestroyed, so that
// nothing of it appears once the destruction has been answered.
class TESSARON_API Engine : public TessaronObject {
public:
    // Thrown by a concrete engine's constructor when its configuration cannot give a working
    // engine; the message is the answer of the creation.
    class TESSARON_API ConfigurationError : public std::runtime_error {
    public:
        explicit ConfigurationError(const std::string& message);
        ~ConfigurationError() override;
    };

    explicit Engine(const std::string& objectID);
    ~Engine() override;

    // "type" stores the value's text; everything else goes to TessaronObject.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "type"; then TessaronObject.
    Result<TSAny> getValue(const std::string& key) override;
    // "getState" adds "type" (as this object's getValue answers it) to the object's state.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // Once markDestroyed has begun. No lock: read at every block.
    bool isBeingDestroyed() const noexcept { return destroyed.load(std::memory_order_acquire); }
    // Marks the engine as being destroyed; returns once no publishUnlessDestroyed of it is under
    // way, so that nothing it publishes can appear after the caller's answer.
    void markDestroyed();
    // Runs publish unless the engine is being destroyed (false then, without running it), as one
    // step against markDestroyed. publish must be short and reach no code of the host or of the
    // engine's objects: it holds markDestroyed back (it moves finished files into place).
    template <typename Publish>
    bool publishUnlessDestroyed(Publish&& publish) {
        const std::lock_guard<std::mutex> lock(publishMutex);
        if (destroyed.load(std::memory_order_relaxed)) {
            return false;
        }
        publish();
        return true;
    }

protected:
    // Builds the graph of a "graph" value (a graph configuration map) with this engine as its
    // parent, and starts it. Null when the value builds no graph; the graph's own start failure
    // when it cannot start (the new graph is destroyed). Either way the caller keeps its previous
    // graph. The conversion's and the graph construction's exceptions pass to the caller.
    Result<std::shared_ptr<AudioGraph>> createStartedGraph(const TSAny& value);

private:
    std::atomic<bool> destroyed{false};
    std::mutex publishMutex;
};

} // namespace tessaron
