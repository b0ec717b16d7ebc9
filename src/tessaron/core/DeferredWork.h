#pragma once

#include "tessaron/core/Export.h"

#include <chrono>
#include <functional>

namespace tessaron {

// Holds back work that would free what code on this thread may still be running in: an engine
// destroyed by a listener of its own node's event, by one of its own actions or inside its own
// block. Each stretch that such work must wait out (a facade call, an engine's block) opens a
// Scope on its thread, and event emissions count as well; work handed to runLater runs once this
// thread has left the outermost of them, in the order handed in, or at once outside them all.
//
// Where it runs: on this thread, unless the outermost stretch is a BlockScope, the block of an
// engine on a thread that must neither wait nor stop itself (a stream's callback, a server's io
// thread, a host's processing thread). Such work goes to the process-wide hand-off thread, which
// runs it one task at a time after the block has returned, so an engine destroyed from its own
// block is stopped (its stream closed, its server joined) and deleted on a thread of its own.
//
// Opening and closing a scope touches thread-local values and allocates nothing, so the audio
// path may open them; runLater allocates. A hand-off only moves the tasks into the hand-off
// thread's queue (room for 16 waiting tasks is kept, so it allocates nothing below that) under
// that thread's queue lock, held by it only to take the queue over. Engines whose blocks open a
// BlockScope start that thread when they are made (startHandOffThread), so that no block creates
// it. Tasks must not throw: they may run in a destructor while an exception unwinds.
//
// The hand-off thread runs one task at a time, so no task waits for another thread's facade call
// (one that did would hold up every deletion and free behind it): a free that must wait for the
// calls still inside its object is parked in the object store and handed in by the call that
// leaves last (TessaronObjectStore::releaseAfterCalls). A task may still wait for the control lock.
//
// At exit, the hand-off thread finishes its running task and its queue before the host's statics
// built before it are destroyed (its log destination, its store delegates; the library's own are
// never destroyed), and work handed in later is dropped. The
// exit waits for that at most 10 s (a task may be stuck), and at most 2 s from inside a scope (a
// facade call holding the control lock, a block), since the work may wait for the exiting thread.
// Once it has given up, the statics go while the thread may still run: it starts no further task,
// and a task that waited for something meanwhile (the control lock) asks hasExitGivenUp before it
// touches anything.
class TESSARON_API DeferredWork {
public:
    class TESSARON_API Scope {
    public:
        Scope() noexcept;
        // The outermost one runs the work handed in meanwhile, also work that work hands in, or
        // inside an emission hands it on to run when the emission ends.
        ~Scope();

        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    protected:
        struct HandOff {};
        explicit Scope(HandOff) noexcept;
    };

    // A Scope that, as the outermost one, hands its work to the hand-off thread (inside an
    // emission it waits for the emission's end, as a Scope does, and runs there).
    class TESSARON_API BlockScope : public Scope {
    public:
        BlockScope() noexcept;
    };

    DeferredWork() = delete;

    static void runLater(std::function<void()> task);
    // Queues the task on the hand-off thread (started unless it runs), after the work handed in
    // before: for work that must not run on the calling thread, say a free that takes the control
    // lock or joins threads, reached from an audio thread. Dropped once the exit has closed the
    // queue. Allocates.
    static void handOff(std::function<void()> task);
    // Starts the hand-off thread unless it runs; control threads.
    static void startHandOffThread();
    // Inside a Scope or an emission.
    static bool isInsideScope() noexcept;
    // True once the exit has stopped waiting for the hand-off thread.
    static bool hasExitGivenUp() noexcept;
    // Replaces the exit's 10 s bound (and the 2 s one when shorter), for tests of the exit.
    static void setExitWait(std::chrono::milliseconds bound) noexcept;
};

} // namespace tessaron
