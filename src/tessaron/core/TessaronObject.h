#pragma once

#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tessaron {

// The base of every addressable thing: the SDK root, engines, graphs, nodes and extensions.
// It has an identity (ID, type, optional subtype, non-owning parent), a dotted URI computed from
// the parent chain, three entry points (setValue, getValue, callAction) and four description
// registries. Subclasses register their entries in their constructors, answer their own keys and
// actions in their overrides and hand everything else to these base operations.
//
// Threads. The entry points run on the caller's thread and take no lock of their own. A listener's
// facade call may run beside a control thread's, so the property and configuration registries
// guard the descriptions and values they hold, each with its own lock held only to copy or assign:
// a value that a setter may change on one thread while another reads it is kept there
// (storeValue, storedValue), not in a plain field. The action and event registries are filled in
// constructors, before the object is shared, and only read afterwards. The identity
// fields (ID, subtype, parent) sit under one process-wide reader-writer lock shared with the
// object store, so renaming or re-parenting on one control thread while another resolves a URI
// is safe. Not for the audio path: reading the ID or URI takes that lock and allocates.
//
// The URI is also published for listeners on emitting threads: every change of an ID or parent
// link rebuilds, under the lock, the text of the object and of each descendant (parents know
// their children for that) and swaps it in with one atomic store, so getPublishedURI takes no
// lock and allocates nothing. A replaced text is freed on a later change once the emissions of its
// object that were in flight when it was replaced have ended (EventEmitter's emission phases), or
// with the object: overlapping emissions do not make replaced texts pile up.
//
// Destruction takes the object, and its descendants still in the store, out of the object store.
class TESSARON_API TessaronObject : public EventEmitter {
public:
    explicit TessaronObject(const std::string& objectType);
    ~TessaronObject() override;

    TessaronObject(const TessaronObject&) = delete;
    TessaronObject& operator=(const TessaronObject&) = delete;

    std::string getObjectID() const;
    void setObjectID(const std::string& objectID);

    std::string getObjectType() const;

    std::optional<std::string> getObjectSubtype() const;
    // An absent value clears the subtype.
    void setObjectSubtype(std::optional<std::string> objectSubtype);

    TessaronObject* getParentObject() const;
    // Not owned. Refuses, with a warning and keeping the old parent, a parent whose chain
    // contains this object.
    void setParentObject(TessaronObject* parent);

    // The parent's URI, ".", and this ID; the bare ID without a parent.
    std::string getURI() const;
    // Any thread: no lock, no allocation. The URI as last published; the text stays valid for the
    // rest of an emission of this object that is in progress on the caller's thread (a listener
    // reads it there). Elsewhere it may be freed after the next change of the URI.
    const std::string& getPublishedURI() const;

    // "objectID" (not empty; the root keeps "tessaron"), then registered properties.
    virtual Result<void> setValue(const std::string& key, const TSAny& value);
    // "objectID", "objectType", then registered properties.
    virtual Result<TSAny> getValue(const std::string& key);
    // The built-in "getConfiguration", "getProperties", "getActions", "getEvents" and "getState",
    // which win over registered actions of those names, then registered actions.
    virtual Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params);

    // Passed to the registries unchanged; their exceptions reach the caller.
    void registerConfiguration(const std::string& key, const TSAnyMap& description);
    void setConfigurationValue(const std::string& key, const TSAny& value);
    void registerProperty(const std::string& name, const TSAnyMap& description);
    void registerAction(const std::string& name, const TSAnyMap& description);
    void registerEvent(const std::string& name, const TSAnyMap& description);

protected:
    // A value kept in the property registry, under its lock, for getters and setters (and
    // setValue's own keys) that may run on two threads at once. Any thread but the audio thread.
    void storeValue(const std::string& key, const TSAny& value);
    // Empty when nothing was stored.
    TSAny storedValue(const std::string& key) const;

private:
    friend class TessaronObjectStore;

    // The calls the store counted into this object (TessaronObjectStore::Call).
    std::atomic<unsigned int>& callsInProgress() const;

    // Guards every object's ID, subtype and parent link.
    static std::shared_mutex& identityMutex();
    // The caller holds identityMutex.
    const std::string& objectIDUnderLock() const;
    TessaronObject* parentUnderLock() const;
    TessaronObject* firstChildUnderLock() const;
    TessaronObject* nextSiblingUnderLock() const;
    // The caller holds identityMutex exclusively.
    void linkToParentUnderLock(TessaronObject* parent);
    void publishURIsUnderLock();
    // For the destructor: leaves the parent and takes the children's parent from them; answers
    // them.
    std::vector<TessaronObject*> unlinkUnderLock();

    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
