#pragma once

#include <memory>

namespace tessaron {

class TessaronObject;

// Destroys an object that its owner has let go of while other threads may still be inside it: a
// node removed from its graph, a graph replaced by an engine's "graph" value. A data connection
// may be delivering into it, or a listener's facade call running in it, on another thread; inside
// an emission the listener removals that would have waited for such deliveries return at once and
// wait once the emission has ended, so the object must not go before that either.
//
// retire takes the object and its descendants out of the object store at once, so that no facade
// call finds them any more. Once this thread has left its facade calls, emissions and blocks
// (DeferredWork::runLater: after the listener waits handed on before it; at once outside them
// all), the reference is let go, destroying the object unless someone else still holds it: there
// and then when no facade call is counted inside the object or its descendants, otherwise by the
// last of those calls to end, on the hand-off thread (TessaronObjectStore::releaseAfterCalls).
// Nothing waits for those calls: not this thread, nor the hand-off thread.
//
// Used inside the library only.
class ObjectRetirement {
public:
    ObjectRetirement() = delete;

    // Control threads (a listener's facade call counts as one). Null does nothing.
    static void retire(std::shared_ptr<TessaronObject> object);
};

} // namespace tessaron
