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
// all), it waits for the facade calls still counted inside them and lets go of the reference,
// destroying the object unless someone else still holds it. Never waits inside an emission.
//
// Used inside the library only.
class ObjectRetirement {
public:
    ObjectRetirement() = delete;

    // Control threads (a listener's facade call counts as one). Null does nothing.
    static void retire(std::shared_ptr<TessaronObject> object);
};

} // namespace tessaron
