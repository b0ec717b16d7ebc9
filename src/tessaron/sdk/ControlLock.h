#pragma once

#include "tessaron/core/DeferredWork.h"

#include <functional>
#include <optional>

namespace tessaron {

// Holds the process-wide control mutex for one control operation: a facade call or a JSON-RPC
// command. Control calls arrive from the host's thread and from every server's network thread at
// once; they take turns, so an operation sees the objects it changes as it left them.
// The mutex is recursive because actions call the facade again.
//
// Two rules keep it from ever deadlocking with event delivery, where listeners (facade
// forwarders, data connections) run on the emitting thread, often an audio thread, and may call
// the facade themselves:
// - A scope opened on a thread that is inside an emission does not wait for the mutex: it takes
//   it when it is free (or already this thread's) and otherwise runs without it.
// - Nothing waits for a running listener while holding the mutex. Work that waits (listener
//   removals waiting out calls in progress, deleting a global listener) is handed to
//   afterRelease and runs when the outermost scope on this thread has released the mutex,
//   before that scope's operation returns to its caller; inside an emission such work is handed
//   on again (EventEmitter::runAfterEmissions), as the call waited for may wait for this one.
//
// One wait remains under the mutex: destroying an object waits for emissions of that object still
// running on other threads. Engines are stopped before they are destroyed, so normally there are
// none, and such emissions' calls do not wait for the mutex. Facade calls still inside an engine or
// its descendants (made by listeners of other engines) are not waited for: the deletion takes the
// mutex only once the last of them has ended, handed on by it (TessaronObjectStore::
// releaseAfterCalls), so a destruction never holds the mutex while a call it waits out runs.
//
// Each scope is also a DeferredWork scope: an engine destroyed inside a facade call (from one of
// its own actions or events) is deleted when the outermost scope on this thread closes, still
// holding the mutex when it owns it, before its deferred waits run; inside an event emission,
// once that emission has ended.
//
// Used inside the library only.
class ControlLock {
public:
    ControlLock();
    ~ControlLock();

    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

    // Runs the task once the outermost scope on this thread has released the mutex, in the order
    // handed in; at once when no scope is open on this thread. Tasks must not throw.
    static void afterRelease(std::function<void()> task);

private:
    bool owns;
    // Opened once the mutex is taken and closed before it is released.
    std::optional<DeferredWork::Scope> deferral;
};

} // namespace tessaron
