#pragma once

#include "tessaron/core/Event.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tessaron {

// The static facade through which hosts, the JSON-RPC processor and the library's own components
// reach the object model. Lifecycle and engine operations forward to the root "tessaron"; object
// operations find their object in the object store by URI, falling back to the ID, and call it.
// None of them needs the SDK to be initialised (the root refuses what does).
//
// Events. addEventListener wraps the caller's callback so that it receives an Event numbered
// from one process-wide counter and stamped with the delivery time; the Event carries the object
// text exactly as the caller wrote it. Each delivery draws its own number. The object "*" with the
// event "*" adds a GlobalEventListener for every object, present and future; its events carry
// the emitting object's current URI and its IDs count 1, 2, 3, ... apart from per-object
// listener IDs. addEmissionListener is the same listening without the Event record, for listeners
// that must not allocate on the emitting thread.
//
// Threads. Control calls come from the host's thread and from every server's network thread at
// once, so each operation holds the process-wide control mutex (ControlLock). Callbacks run on the thread that emits the event, often
// an audio thread, and may call the facade again: such a call does not wait for the mutex, and no
// thread waits for a running callback while holding it. So removeEventListener waits for calls
// of the removed callback running on other threads only once the mutex is released: when it
// returns to a caller outside any other facade operation, the callback is no longer running
// there and is not called again. Removed from inside another facade operation (an action), the
// wait happens when that outer operation returns. Removed from inside a callback (an emission,
// a block), no call of it starts afterwards, but the wait happens only once this thread has left
// its outermost emission, since the call running elsewhere may be waiting for this thread's
// (two callbacks removing each other): from then on it runs nowhere. Callbacks must be safe on
// the emitting thread; an exception leaving one reaches the emitting object.
//
// A callback's facade call that runs beside another thread's (the mutex only tried) meets objects
// that guard their own values (the property and configuration registries' per-object locks), and
// the object it found outlives it: the call is counted in the object (TessaronObjectStore::Call),
// and destroyEngine's deletion comes after the last call inside the engine and its descendants,
// handed on by that call, so that nothing waits for it.
//
// Destroying an engine from inside. A callback (or an action) may destroy the engine whose object
// is emitting, or any other engine: destroyEngine takes the engine and its descendants out of the
// store at once, so no facade call finds them any more, and deletes the engine once this thread
// has returned from every event emission, facade call and engine block it is inside; for a call
// made through the facade, before that outermost call returns, unless another thread's facade call
// is still inside the engine or its descendants: then on the hand-off thread once the last such
// call has ended, so that neither waits for the other. Inside an engine's block (a manual
// "process", a real-time stream callback, a WebSocket engine's message) with no facade call
// around it, the deletion goes to the hand-off thread (DeferredWork::BlockScope) and runs there
// under the control mutex once the block has returned. Engines a host reaches through pointers of
// its own instead of the facade are protected only inside those stretches.
//
// Manual blocks. callAction of "process" on a manual engine does not take the control mutex, so a
// host's audio thread never waits for another thread's control call: the engine is found and its
// block begun under the object store's own lock (ManualGraphRenderer::processStoredEngine). Nor
// does "process" for an object that does not exist (a host whose engine has destroyed itself may
// call on while the deletion holds the mutex): it is answered at once, and logged once for a run of
// such calls on a thread, until a manual block runs there again. Other objects' "process" (an
// offline render) is a control call like any other.
//
// Exit. The facade's state is built when the library is loaded and never destroyed, and neither is
// anything else of the library's that a facade call or an engine's thread reaches (the object
// store, the root and the engines a host has not destroyed, the factories, the catalogue): a host
// may return from main while its engines run (a WebSocket engine serving, a Realtime stream) and
// their listeners call the facade on the engines' threads as the statics go. What the host's own
// statics hold (its listeners' captures, its log destination) is the host's to keep alive or to
// stop using first. Work handed to the hand-off thread at exit is as DeferredWork says. Once the
// exit has begun the library makes no file: a call that would (a Recorder's "start" or "stop", a
// render, an upload) answers an error saying "the process is exiting" rather than throwing.
class TESSARON_API Tessaron {
public:
    using EventCallback = std::function<void(const Event& event)>;

    Tessaron() = delete;

    // "tessaron" on success, else the root's error.
    static Result<std::string> initialize(const TSAnyMap& config);
    // Answers success once initialised and undoes nothing: engines run on, directories and
    // factories stay, "isInitialized" stays true and a later initialize is refused ("TessaronSDK
    // has already been initialized."). Free engines with destroyEngine.
    static Result<void> deinitialize();
    // The new engine's ID.
    static Result<std::string> createEngine(const TSAnyMap& config);
    // Out of the store at once; deleted at once or, from inside, as said above. Before it answers
    // success, the engine is marked destroyed: an Offline render under way (on another thread, or
    // on this one further out) stops at its next block, its caller answered "The render was
    // stopped: its engine was destroyed.", and none of its output files is written once this has
    // answered (a move into place already under way ends first), so an engine made again under
    // the same ID owns its files. A Recorder of the engine's graph still recording when the
    // engine goes is not saved.
    static Result<void> destroyEngine(const std::string& engineID);

    // The object's own answers pass through unchanged, exceptions included. An unknown object is
    // logged (for "process", as said above) and answered "Could not find object with URI: <objectURI>".
    static Result<TSAny> callAction(const std::string& objectURI, const std::string& actionName,
                                    const TSAnyMap& params);
    static Result<void> setValue(const std::string& objectURI, const std::string& key, const TSAny& value);
    static Result<TSAny> getValue(const std::string& objectURI, const std::string& key);

    // The listener ID: the object's own (counting per object), or a global one for "*" and "*".
    // "*" with another event name answers
    // "When using wildcard objectURI '*', eventName must also be '*'".
    static Result<unsigned int> addEventListener(const std::string& objectURI, const std::string& eventName,
                                                 const EventCallback& callback);

    // An event as emitted, for listeners that hand it elsewhere from the emitting thread: its
    // number and time are drawn as for an Event, the texts and data are the emitter's own and
    // valid only during the call. Nothing is allocated or locked on the way to the callback.
    struct EmittedEvent {
        unsigned int id;
        std::int64_t timestamp;
        const std::string& objectURI;
        const std::string& eventName;
        const TSAny& data;
    };
    using EmissionCallback = std::function<void(const EmittedEvent& event)>;
    // As addEventListener (same IDs, answers and removal), for an EmissionCallback.
    static Result<unsigned int> addEmissionListener(const std::string& objectURI, const std::string& eventName,
                                                    const EmissionCallback& callback);
    // "*" removes a global listener ("Could not find global event listener with ID: <ID>");
    // otherwise the object's listener ("Could not remove listener with ID: <ID>").
    static Result<void> removeEventListener(const std::string& objectURI, unsigned int listenerID);

private:
    class Impl;
    static Impl* pImpl;
};

} // namespace tessaron
