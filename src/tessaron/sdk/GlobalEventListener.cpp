#include "tessaron/sdk/GlobalEventListener.h"

#include "tessaron/core/CallbackSlot.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/WaitUntil.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace tessaron {

namespace {

// What forwarders share with their listener; kept alive by every forwarder.
struct SharedState {
    CallbackSlot<const std::string&, const std::string&, const TSAny&> callback;
    // Set by stopListening. A forwarder counts itself in `running` before it reads `stopped`
    // (both sequentially consistent): either it sees the flag, or the destructor sees its call.
    std::atomic<bool> stopped{false};
    std::atomic<unsigned int> running{0};
};

// Forwarder calls in progress on this thread, linked through their stack frames, so that the
// destructor does not wait for a call that encloses it.
struct ForwarderFrame {
    const SharedState* state;
    ForwarderFrame* enclosing;
};

thread_local ForwarderFrame* innermostForwarder = nullptr;

unsigned int ownForwarderCalls(const SharedState* state) {
    unsigned int count = 0;
    for (const ForwarderFrame* frame = innermostForwarder; frame != nullptr; frame = frame->enclosing) {
        if (frame->state == state) {
            ++count;
        }
    }
    return count;
}

class ForwarderCall {
public:
    explicit ForwarderCall(SharedState& state) : state(state), frame{&state, innermostForwarder} {
        state.running.fetch_add(1);
        innermostForwarder = &frame;
    }
    ~ForwarderCall() {
        innermostForwarder = frame.enclosing;
        state.running.fetch_sub(1);
    }

    ForwarderCall(const ForwarderCall&) = delete;
    ForwarderCall& operator=(const ForwarderCall&) = delete;

private:
    SharedState& state;
    ForwarderFrame frame;
};

// Runs on the emitting thread: no lock, no allocation of its own.
void forward(SharedState& state, const std::string& objectURI, const std::string& eventName, const TSAny& data) {
    ForwarderCall call(state);
    if (state.stopped.load()) {
        return;
    }
    state.callback.call(objectURI, eventName, data);
}

} // namespace

class GlobalEventListener::Impl {
public:
    const std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();

    std::mutex subscriptionMutex;
    // Under subscriptionMutex: the objects listened to, with the ID of the forwarder on each.
    std::map<TessaronObject*, unsigned int> objectListenerIDs;
    bool listening = true;
};

GlobalEventListener::GlobalEventListener(Callback callback) : impl(std::make_unique<Impl>()) {
    setCallback(std::move(callback));
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    std::lock_guard<std::mutex> lock(impl->subscriptionMutex);
    // Registered first: whatever is added from now on is reported, and whatever the walk below
    // finds is reported when it leaves (that notice waits for this mutex).
    store.addDelegate(this);
    for (TessaronObject* object : store.getAllObjects()) {
        if (impl->objectListenerIDs.count(object) == 0) {
            subscribe(object);
        }
    }
}

GlobalEventListener::~GlobalEventListener() {
    stopListening();
    const SharedState* shared = impl->shared.get();
    waitUntil([shared] { return shared->running.load() <= ownForwarderCalls(shared); });
    clearCallback();
}

void GlobalEventListener::setCallback(Callback callback) { impl->shared->callback.set(std::move(callback)); }

void GlobalEventListener::clearCallback() { impl->shared->callback.clear(); }

void GlobalEventListener::stopListening() {
    {
        std::lock_guard<std::mutex> lock(impl->subscriptionMutex);
        if (!impl->listening) {
            return;
        }
        impl->listening = false;
        impl->shared->stopped.store(true);
        // Still registered here, so an object being destroyed meanwhile waits in onObjectRemoved
        // until it is unsubscribed.
        for (const auto& [object, listenerID] : impl->objectListenerIDs) {
            unsubscribe(object, listenerID);
        }
        impl->objectListenerIDs.clear();
    }
    TessaronObjectStore::getInstance().removeDelegate(this);
}

void GlobalEventListener::onObjectAdded(TessaronObject* object) {
    std::lock_guard<std::mutex> lock(impl->subscriptionMutex);
    if (impl->listening && impl->objectListenerIDs.count(object) == 0) {
        subscribe(object);
    }
}

void GlobalEventListener::onObjectRemoved(TessaronObject* object) {
    std::lock_guard<std::mutex> lock(impl->subscriptionMutex);
    const auto found = impl->objectListenerIDs.find(object);
    if (found == impl->objectListenerIDs.end()) {
        return;
    }
    unsubscribe(object, found->second);
    impl->objectListenerIDs.erase(found);
}

void GlobalEventListener::subscribe(TessaronObject* object) {
    const std::shared_ptr<SharedState>& shared = impl->shared;
    // Called only inside the object's own emissions, while it lives.
    const unsigned int listenerID =
        object->addEventListener("*", [shared, object](const std::string& eventName, const TSAny& data) {
            forward(*shared, object->getPublishedURI(), eventName, data);
        });
    impl->objectListenerIDs.emplace(object, listenerID);
}

void GlobalEventListener::unsubscribe(TessaronObject* object, unsigned int listenerID) {
    // Not waiting for a forwarder call in progress: it holds what it uses, and the destructor
    // waits for every call before the callback goes.
    if (!object->detachEventListener(listenerID)) {
        Logger::warning("[GlobalEventListener] Could not remove event listener with ID: " + std::to_string(listenerID) +
                        " from object with URI: " + logSafe(object->getURI()));
    }
}

} // namespace tessaron
