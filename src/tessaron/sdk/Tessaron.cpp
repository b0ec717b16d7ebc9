#include "tessaron/sdk/Tessaron.h"

#include "tessaron/core/Counter.h"
#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/sdk/ControlLock.h"
#include "tessaron/sdk/GlobalEventListener.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaron {

namespace {

constexpr char wildcard[] = "*";
constexpr char notFoundMessage[] = "Could not find object with URI: ";

// Logs the failed lookup ("[Tessaron] Could not <operation> unknown object with URI: ...") and
// answers its error.
template <typename T>
Result<T> unknownObject(const char* operation, const std::string& objectURI) {
    Logger::error(std::string("[Tessaron] Could not ") + operation + " unknown object with URI: " + logSafe(objectURI));
    return makeErrorResult<T>(notFoundMessage + objectURI);
}

// Whether this thread's last "process" for an object that does not exist was logged.
thread_local bool missingObjectLogged = false;

std::int64_t currentTimeMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

class Tessaron::Impl {
public:
    TessaronObjectStore* const objectStore = &TessaronObjectStore::getInstance();
    Counter globalListenerIDs;
    // A facade call from inside an event delivery may run without the control mutex, so the
    // table has a lock of its own, held only to look up, insert or take out.
    std::mutex globalListenersMutex;
    std::map<unsigned int, std::unique_ptr<GlobalEventListener>> globalListeners;
    Counter eventIDs;

    // Runs on the emitting thread: no allocation, no lock.
    void deliver(const EmissionCallback& callback, const std::string& objectURI, const std::string& eventName,
                 const TSAny& data) {
        callback(EmittedEvent{eventIDs.getNext(), currentTimeMillis(), objectURI, eventName, data});
    }

    Result<TSAny> callActionUnderLock(const std::string& objectURI, const std::string& actionName,
                                      const TSAnyMap& params) const {
        ControlLock lock;
        const TessaronObjectStore::Call object = findObject(objectURI);
        if (!object) {
            return unknownObject<TSAny>("call action on", objectURI);
        }
        return object->callAction(actionName, params);
    }

    // A manual engine's block runs on the host's audio thread, which must not wait for another
    // thread's control call: it is found and run without the control lock. So is the answer for
    // an object that does not exist (a host whose engine destroyed itself goes on calling until it
    // learns so, while the deletion may hold the control lock). Other objects' "process" (an
    // offline render) takes it. One answer object, so that it reaches the caller uncopied.
    Result<TSAny> process(const std::string& objectURI, const TSAnyMap& params) const {
        TessaronSDK::getInstance();
        using Stored = ManualGraphRenderer::StoredObject;
        Stored found = Stored::None;
        Result<TSAny> answer = ManualGraphRenderer::processStoredEngine(objectURI, params, found);
        if (found == Stored::ManualEngine) {
            missingObjectLogged = false;
        } else if (found == Stored::OtherObject) {
            answer = callActionUnderLock(objectURI, "process", params);
        } else if (!missingObjectLogged) {
            // Once for a run of such blocks on a thread, not at every block.
            missingObjectLogged = true;
            Logger::error("[Tessaron] Could not process unknown object with URI: " + logSafe(objectURI) +
                          " (not logged again on this thread until a block runs)");
        }
        return answer;
    }

    // Obtains the root first, so "tessaron" is found before anything else was asked of it. The
    // object outlives the call (an engine destroyed meanwhile by another thread is deleted after
    // it, handed on by the call's end);
    // made inside the caller's ControlLock, so that the call has ended when work the lock defers
    // (such a destruction, on this thread) runs.
    TessaronObjectStore::Call findObject(const std::string& objectURI) const {
        TessaronSDK::getInstance();
        return objectStore->beginCall(objectURI);
    }
};

// Built while the library loads; never destroyed.
Tessaron::Impl* Tessaron::pImpl = new Tessaron::Impl();

Result<std::string> Tessaron::initialize(const TSAnyMap& config) {
    ControlLock lock;
    const Result<void> initialized = TessaronSDK::getInstance().initialize(config);
    if (initialized.isError()) {
        return makeErrorResult<std::string>(initialized.error().message);
    }
    return makeSuccessResult<std::string>("tessaron");
}

Result<void> Tessaron::deinitialize() {
    ControlLock lock;
    return TessaronSDK::getInstance().deinitialize();
}

Result<std::string> Tessaron::createEngine(const TSAnyMap& config) {
    ControlLock lock;
    return TessaronSDK::getInstance().createEngine(config);
}

Result<void> Tessaron::destroyEngine(const std::string& engineID) {
    ControlLock lock;
    return TessaronSDK::getInstance().destroyEngine(engineID);
}

Result<TSAny> Tessaron::callAction(const std::string& objectURI, const std::string& actionName,
                                   const TSAnyMap& params) {
    if (actionName == "process") {
        return pImpl->process(objectURI, params);
    }
    return pImpl->callActionUnderLock(objectURI, actionName, params);
}

Result<void> Tessaron::setValue(const std::string& objectURI, const std::string& key, const TSAny& value) {
    ControlLock lock;
    const TessaronObjectStore::Call object = pImpl->findObject(objectURI);
    if (!object) {
        return unknownObject<void>("set value on", objectURI);
    }
    return object->setValue(key, value);
}

Result<TSAny> Tessaron::getValue(const std::string& objectURI, const std::string& key) {
    ControlLock lock;
    const TessaronObjectStore::Call object = pImpl->findObject(objectURI);
    if (!object) {
        return unknownObject<TSAny>("get value from", objectURI);
    }
    return object->getValue(key);
}

Result<unsigned int> Tessaron::addEventListener(const std::string& objectURI, const std::string& eventName,
                                                const EventCallback& callback) {
    return addEmissionListener(objectURI, eventName, [callback](const EmittedEvent& emitted) {
        Event event;
        event.timestamp = emitted.timestamp;
        event.id = std::to_string(emitted.id);
        event.objectURI = emitted.objectURI;
        event.eventName = emitted.eventName;
        event.data = emitted.data;
        callback(event);
    });
}

Result<unsigned int> Tessaron::addEmissionListener(const std::string& objectURI, const std::string& eventName,
                                                   const EmissionCallback& callback) {
    ControlLock lock;
    Impl& state = *pImpl;
    if (objectURI != wildcard) {
        const TessaronObjectStore::Call object = state.findObject(objectURI);
        if (!object) {
            return unknownObject<unsigned int>("add event listener to", objectURI);
        }
        return object->addEventListener(
            eventName, [&state, objectURI, callback](const std::string& emittedName, const TSAny& data) {
                state.deliver(callback, objectURI, emittedName, data);
            });
    }
    if (eventName != wildcard) {
        return makeErrorResult<unsigned int>("When using wildcard objectURI '*', eventName must also be '*'");
    }
    TessaronSDK::getInstance();
    // The callback is in place before the listener subscribes to anything.
    auto listener = std::make_unique<GlobalEventListener>(
        [&state, callback](const std::string& emitterURI, const std::string& emittedName, const TSAny& data) {
            if (Logger::isEnabled(LogLevel::Trace)) {
                Logger::trace("[Tessaron] Global event listener received event '" + logSafe(emittedName) +
                              "' from object '" + logSafe(emitterURI) + "'");
            }
            state.deliver(callback, emitterURI, emittedName, data);
        });
    const unsigned int listenerID = state.globalListenerIDs.getNext();
    std::lock_guard<std::mutex> tableLock(state.globalListenersMutex);
    state.globalListeners.emplace(listenerID, std::move(listener));
    return listenerID;
}

Result<void> Tessaron::removeEventListener(const std::string& objectURI, unsigned int listenerID) {
    ControlLock lock;
    Impl& state = *pImpl;
    if (objectURI == wildcard) {
        std::unique_ptr<GlobalEventListener> listener;
        {
            std::lock_guard<std::mutex> tableLock(state.globalListenersMutex);
            const auto found = state.globalListeners.find(listenerID);
            if (found != state.globalListeners.end()) {
                listener = std::move(found->second);
                state.globalListeners.erase(found);
            }
        }
        if (!listener) {
            return makeErrorResult<void>("Could not find global event listener with ID: " + std::to_string(listenerID));
        }
        // Unsubscribed now; deleted (which waits out its forwarders on other threads, then clears
        // its callback) once the control mutex is released and this thread's emissions have ended.
        listener->stopListening();
        ControlLock::afterRelease([released = std::shared_ptr<GlobalEventListener>(std::move(listener))]() mutable {
            EventEmitter::runAfterEmissions([released = std::move(released)]() mutable { released.reset(); });
        });
        return Result<void>();
    }
    const TessaronObjectStore::Call object = state.findObject(objectURI);
    if (!object) {
        return unknownObject<void>("remove event listener from", objectURI);
    }
    const EventEmitter::Removal removal = object->detachEventListener(listenerID);
    if (!removal) {
        const std::string message = "Could not remove listener with ID: " + std::to_string(listenerID);
        Logger::error("[Tessaron] " + message);
        return makeErrorResult<void>(message);
    }
    // The forwarder owns what it uses; only the caller's callback may still be running elsewhere,
    // maybe waiting inside its own emission for this thread's: waited for once this thread holds
    // no control mutex and has left its emissions.
    ControlLock::afterRelease(
        [removal] { EventEmitter::runAfterEmissions([removal] { removal.waitForRunningCalls(); }); });
    return Result<void>();
}

} // namespace tessaron
