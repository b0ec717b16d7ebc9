#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include <functional>
#include <memory>
#include <string>

namespace tessaron {

class TSAny;

// Listens to every object in the object store, present and future, and hands each event to one
// callback with the emitting object's URI. The facade owns one per ("*", "*") listener.
//
// It holds one "*" listener (a forwarder) on each stored object, at most one per object: objects
// added later are subscribed when the store reports them, objects leaving the store are
// unsubscribed and forgotten, so no record ever names an object that may be gone. A removal
// reported for an object it does not know (the store reports some removals twice) is ignored.
//
// Threads. Forwarders run on the emitting thread, often an audio thread, and take no lock: they
// share a small state with the listener (the callback in a CallbackSlot, a stopped flag and a
// count of forwarder calls in progress), so a forwarder outliving the listener touches nothing
// freed. Each forwarder hands on its object's current URI as the object publishes it
// (TessaronObject::getPublishedURI: no lock, no allocation), so an object renamed or moved after
// it entered the store reports its new URI.
// The subscriptions are changed by store notifications and by stopListening under one mutex,
// never held while waiting for a forwarder: a notification may come from a thread that a running
// forwarder's callback is waiting for. The constructor registers with the store before it walks
// the stored objects, under that mutex, so an object added in between is subscribed once and one
// removed in between is reported to it and unsubscribed.
class TESSARON_API GlobalEventListener : public TessaronObjectStoreDelegate {
public:
    using Callback = std::function<void(const std::string& objectURI, const std::string& eventName, const TSAny& data)>;

    // Puts the callback in place (events are dropped while there is none), then registers with the
    // store and subscribes to every stored object.
    explicit GlobalEventListener(Callback callback = Callback());
    // stopListening, then waits until no forwarder runs the callback on another thread (a
    // forwarder of this listener enclosing the destruction on this thread is not waited for),
    // then clears the callback.
    ~GlobalEventListener() override;

    GlobalEventListener(const GlobalEventListener&) = delete;
    GlobalEventListener& operator=(const GlobalEventListener&) = delete;

    // Any thread.
    void setCallback(Callback callback);
    void clearCallback();

    // Unsubscribes from every object and leaves the store, without waiting for forwarder calls in
    // progress; no callback call starts afterwards. Later calls do nothing.
    void stopListening();

    void onObjectAdded(TessaronObject* object) override;
    void onObjectRemoved(TessaronObject* object) override;

private:
    // Under the subscription mutex.
    void subscribe(TessaronObject* object);
    void unsubscribe(TessaronObject* object, unsigned int listenerID);

    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
