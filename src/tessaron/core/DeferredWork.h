#pragma once

#include "tessaron/core/Export.h"

#include <functional>

namespace tessaron {

// Holds back work that would free what code on this thread may still be running in: an engine
// destroyed by a listener of its own node's event, by one of its own actions or inside its own
// block. Each stretch that such work must wait out (a facade call, an engine's block) opens a
// Scope on its thread, and event emissions count as well; work handed to runLater runs on this
// thread once it has left the outermost of them, in the order handed in, or at once outside
// them all.
//
// Opening and closing a Scope touches thread-local values and allocates nothing, so the audio path
// may open them; runLater allocates. Tasks must not throw: they may run in a destructor while an
// exception unwinds.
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
    };

    DeferredWork() = delete;

    static void runLater(std::function<void()> task);
    // Inside a Scope or an emission.
    static bool isInsideScope() noexcept;
};

} // namespace tessaron
