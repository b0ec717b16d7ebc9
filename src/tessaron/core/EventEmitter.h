#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessaron {

class TSAny;

// Holds an object's event listeners and delivers its events. Every TessaronObject is one.
//
// Listeners are kept per event name; the name "*" stands for every event. emitEvent calls the
// listeners of the event's own name in the order they were added, then the "*" listeners in the
// order they were added, synchronously on the emitting thread. Listener IDs count from 1 per
// emitter; past 2^32 additions they come round again, skipping the IDs still in use, so an ID is
// given again only after its listener was removed, and the order of addition is not the order of
// IDs.
//
// Threads. Events are emitted on whatever thread raises them, often an audio thread, while
// control threads add and remove listeners. The design keeps emission wait-free and free of
// allocation:
// - The listener table is a list of listeners per name, in ID order, with the names in a skip
//   list. addEventListener and removeEventListener change it on the calling (control) thread
//   under a writer mutex that emission never takes, each by a few atomic pointer stores that
//   link or unlink one listener (and its name, when it is the name's first or last), so either
//   costs the same however many listeners there are. Emission walks the lists as they are; it
//   reads the newest listener ID first and stops before higher ones: a listener added during an
//   emission is first called by the next emission.
// - Each emission is counted in flight, in the phase that was open when it began; an unlinked
//   listener or name, which an emission may still stand on, is freed by a later control call
//   once the emissions in flight when it was unlinked have ended, so memory is only ever freed on
//   control threads, and what waits there stays bounded however the emissions of several threads
//   overlap, as long as each emission ends. An emission that does not end (a listener blocked)
//   keeps every listener and name removed from that emitter after it began, however many: they
//   are freed by the first addition or removal on the emitter once it has ended.
// - Each listener has a "removed" mark and a count of its calls in progress. Emission checks the
//   mark just before calling, so a listener removed in the middle of an emission (also by an
//   earlier listener of that same emission) is not called afterwards. removeEventListener sets
//   the mark and then waits until no other thread is still inside that listener; after it
//   returns, whatever the listener captured may be freed. Calls of that listener that enclose
//   the removal on the removing thread itself (a listener removing itself) are not waited for.
//   Called inside an emission (from a listener), it does not wait there, since the call running
//   elsewhere may be waiting for this one (two listeners removing each other): it returns at
//   once, and the wait runs once this thread has left its outermost emission
//   (runAfterEmissions). Only from then on is the removed listener guaranteed to run nowhere;
//   what it captured stays alive until then.
// - detachEventListener is the same removal without the wait: it answers a Removal that waits
//   later, for callers that must not wait where they remove (while holding a lock that a running
//   listener may need). The Removal keeps the listener and what it captured alive.
// - The destructor waits for emissions still running on other threads, and drops every listener
//   without calling it. An emitter must not be destroyed from inside its own emission: a
//   listener hands such a destruction to runAfterEmissions (DeferredWork does).
// A listener's exceptions are not caught here; they leave emitEvent after the bookkeeping is
// undone.
class TESSARON_API EventEmitter {
public:
    using Listener = std::function<void(const std::string& eventName, const TSAny& data)>;

    // A listener taken out by detachEventListener, whose calls on other threads may still be
    // running. Copies share the listener.
    class TESSARON_API Removal {
    public:
        // Nothing removed.
        Removal();

        // True when the emitter had a listener with the ID.
        explicit operator bool() const;

        // Control thread. Returns once no other thread is inside the listener. Calls of it that
        // enclose this wait on this thread (a listener removing itself) are not waited for.
        void waitForRunningCalls() const;

    private:
        friend class EventEmitter;
        explicit Removal(std::shared_ptr<void> listener);

        std::shared_ptr<void> listener;
    };

    EventEmitter();
    virtual ~EventEmitter();

    EventEmitter(const EventEmitter&) = delete;
    EventEmitter& operator=(const EventEmitter&) = delete;

    // Control thread. Registers the listener under the name ("*" for every event); answers its ID.
    unsigned int addEventListener(const std::string& eventName, Listener listener);

    // Control thread. Removes the listener with that ID, whatever its name; false when this
    // emitter has none. Waits for calls of that listener running on other threads; inside an
    // emission, that wait is put off until this thread's outermost emission has ended.
    bool removeEventListener(unsigned int listenerID);

    // Control thread. Removes the listener like removeEventListener, at once: no call of it starts
    // afterwards, but calls already running on other threads are left to the Removal to wait for.
    Removal detachEventListener(unsigned int listenerID);

    // True while this thread is inside an emission (of any emitter), its listeners included, or
    // inside an EmissionTail.
    static bool isEmittingOnThisThread();
    // Runs the task once this thread has left its outermost emission (after that emission has
    // let go of its emitter, also when a listener's exception ends it) and its outermost
    // EmissionTail, in the order handed in; at once outside both. Tasks must not throw.
    static void runAfterEmissions(std::function<void()> task);

    // Counts as part of an emission while it lives, so that the work a listener hands to
    // runAfterEmissions (destroying the emitter's owner) waits for its end: opened before an
    // emission by code that still touches the emitter once emitEvent has returned (releasing the
    // event's data). Any thread, audio threads included: no allocation, no lock.
    class TESSARON_API EmissionTail {
    public:
        EmissionTail() noexcept;
        // The outermost one, outside every emission, runs that work.
        ~EmissionTail();

        EmissionTail(const EmissionTail&) = delete;
        EmissionTail& operator=(const EmissionTail&) = delete;
    };

protected:
    // Any thread, audio threads included: no allocation, no lock.
    void emitEvent(const std::string& eventName, const TSAny& data);

    // Any thread. Whether an emission is in progress on some thread (sequentially consistent with
    // its start: data published before the call is what an emission starting later reads).
    bool hasEmissionsInFlight() const;
    // Control thread. Returns once no emission runs on another thread (the destructor's wait, for
    // subclasses that free what listeners read before the base part goes).
    void waitForEmissionsOnOtherThreads() const;

    // Control threads: freeing what emissions read without waiting for them. Replace the thing
    // (an emission that begins later must find the new one), then tag the old one with
    // openEmissionPhase(); once settleEmissionPhases() answers more than the tag, no emission can
    // still hold it. Each call of settleEmissionPhases lets the phases move on, so a thing waits
    // only for the emissions in flight when it was replaced, even while emissions overlap without
    // end.
    std::uint64_t openEmissionPhase() const;
    std::uint64_t settleEmissionPhases();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
