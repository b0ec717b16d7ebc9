#pragma once

#include "tessaron/core/Export.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

class TessaronObject;
class TessaronObjectStoreDelegate;

// The process-wide table of live addressable objects. It owns neither objects nor delegates:
// creators add objects, and every object removes itself when destroyed (with its descendants
// still in the store, deepest first).
//
// Threads. The store is used from several control threads at once (the host's, each server's
// network thread). One mutex guards the object set, the delegate list and ID generation; lookups
// also hold the objects' identity lock for reading, so a rename on another thread is seen whole.
// Delegates are never called with the store's lock held: what they need is copied under the lock
// and they are told after it is released, so a delegate may call back into the store or wait for
// listeners. Each delegate has its own call lock, so calls to one delegate never overlap and
// removeDelegate returns only once no other thread is inside that delegate. An object leaves the
// set in the same step that takes the delegates to tell of its removal, so a delegate that
// registers first and then walks getAllObjects is told of the removal of every object it found.
// A pointer the store hands out does not keep an object alive, but a call does: beginCall finds
// the object and counts a call into it under the store's lock. The object's owner, having taken it
// out of the store, hands its free to releaseAfterCalls, which runs it at once when no call is
// counted in the object and its descendants and otherwise keeps it: the call whose end leaves
// none hands it to the hand-off thread. So letting go never waits for a call: an engine destroyed
// by the control thread outlives a facade call that a listener of another engine made into one of
// its nodes, and neither the destroying thread nor any other waits for that call to end.
//
// Lookups by ID take constant time on average, and a URI time linear in its length whether it
// names an object or not: objects are indexed by a hash of their ID and by a hash of their whole
// URI, kept current down the tree (through objects outside the store too) on every rename and
// move, so a lookup hashes the text once and checks only the objects of that hash up their
// parent chains. Objects are also indexed by parent, so removing one with its descendants costs
// in proportion to what leaves, not to what stays. Objects tell the store when their ID or parent
// changes, and when they are destroyed.
class TESSARON_API TessaronObjectStore {
public:
    // Built on first use (thread-safe) and never destroyed, so that the library's threads and a
    // host's may use it to the process's end.
    static TessaronObjectStore& getInstance();

    TessaronObjectStore(const TessaronObjectStore&) = delete;
    TessaronObjectStore& operator=(const TessaronObjectStore&) = delete;

    // Refuses (and logs) an object without ID. Delegates hear of an object only when it was not
    // already present.
    void addObject(TessaronObject* object);
    // Removes the object's children still in the store first, then erases it and tells the
    // delegates (also for an object no longer present). True when the object itself was present:
    // of two threads removing one object, exactly one is answered true. Until the object is
    // destroyed, what is added later under it or its descendants is not stored, and stored
    // objects under such later ones are not found.
    bool removeObject(TessaronObject* object);

    // The URI first, then the same text as an object ID.
    std::optional<TessaronObject*> findObjectByURI(const std::string& uri) const;
    std::optional<TessaronObject*> findObjectByID(const std::string& id) const;
    // A call into an object found by URI or ID, counted in the object while this lives: its
    // destruction comes after it goes (releaseAfterCalls). Not for the audio path: finding takes
    // the store's lock, and so does the end of a call once a release is kept. Moves only.
    class TESSARON_API Call {
    public:
        Call() = default;
        Call(Call&& other) noexcept;
        Call& operator=(Call&& other) noexcept;
        ~Call();

        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        explicit operator bool() const { return object != nullptr; }
        TessaronObject* operator->() const { return object; }
        TessaronObject* get() const { return object; }

    private:
        friend class TessaronObjectStore;
        explicit Call(TessaronObject* object) : object(object) {}

        TessaronObject* object = nullptr;
    };
    // Empty when no object has that URI or ID (as findObjectByURI finds it).
    Call beginCall(const std::string& uri) const;
    // Runs release once no call begun with beginCall is inside the object or any of its
    // descendants, and never waits for one: at once on this thread when none is; otherwise the
    // store keeps release, and the call whose end leaves none hands it to the hand-off thread
    // (DeferredWork::handOff) once that call's thread has left its scopes and emissions. The
    // object is out of the store already (removeObject), so no call can begin in it or its
    // descendants any more, and stays alive until release runs. release must not throw; a kept
    // one whose calls never end is kept to the process's end.
    void releaseAfterCalls(TessaronObject* object, std::function<void()> release);
    // Returns once no call begun with beginCall is inside the object or any of its descendants,
    // out of the store as for releaseAfterCalls. Waits: never from inside an emission, from
    // inside a call into one of these objects, holding the control lock or on the hand-off thread.
    void waitForCallsInside(TessaronObject* object) const;

    // Finds the object as findObjectByURI does and hands it (null when there is none) to visit
    // while the store's lock is held, so that it cannot leave the store before visit returns:
    // for callers that must begin using an object without the control lock (a manual engine's
    // block). visit must be short and must not call the store. Allocates nothing.
    void visitObjectByURI(const std::string& uri, void (*visit)(TessaronObject* object, void* context),
                          void* context) const;
    std::vector<std::string> getObjectIDsByType(const std::string& type) const;
    std::vector<TessaronObject*> getChildren(TessaronObject* parent) const;
    std::vector<TessaronObject*> getAllObjects() const;

    // The prefix and the first number of the kind's counter that no stored object carries as its
    // ID. Numbers are never given out twice.
    std::string generateEngineID();
    std::string generateGraphID();
    std::string generateNodeID();
    std::string generateConnectionID();

    void addDelegate(TessaronObjectStoreDelegate* delegate);
    void removeDelegate(TessaronObjectStoreDelegate* delegate);

private:
    friend class TessaronObject;

    TessaronObjectStore();
    // outermost: a removal of the object's own, not one with an ancestor.
    bool removeObject(TessaronObject* object, bool outermost);
    // Move a stored object's index entries to its current ID or parent (called after every
    // change of either).
    void objectIDChanged(TessaronObject* object);
    void objectParentChanged(TessaronObject* object);
    // Unlinks a destroyed object from its parent and its children (TessaronObject's destructor):
    // the children's stored descendants follow their new URIs.
    void objectDestroyed(TessaronObject* object);
    // A Call's end left no call counted in the object while a release is kept (releaseAfterCalls).
    void callsEnded(TessaronObject* object);

    ~TessaronObjectStore();

    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
