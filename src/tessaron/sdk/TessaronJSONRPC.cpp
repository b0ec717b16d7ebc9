#include "tessaron/sdk/TessaronJSONRPC.h"

#include "tessaron/core/CallbackSlot.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/Event.h"
#include "tessaron/core/EventHandoffQueue.h"
#include "tessaron/core/JsonConversion.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/net/ListenerReach.h"
#include "tessaron/sdk/ControlLock.h"
#include "tessaron/sdk/NetworkCommandScope.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessaron {

namespace {

constexpr char wildcardTarget[] = "*";
constexpr char noCallbackMessage[] = "[TessaronJSONRPC] No event callback set, event not forwarded.";

// Owned by one installed listener. The listener keeps the queue alive, so one left behind after
// its processor is gone pushes into a closed queue and frees nothing on the emitting thread.
struct ListenerState {
    std::shared_ptr<EventHandoffQueue> queue;
};

struct EventListenerRecord {
    std::string objectURI;
    std::string eventName;
    unsigned int listenerID;
    bool global;
    // The object the target resolved to when the listener was added; only compared, never used.
    const TessaronObject* object;
    // Expires when the listener itself is gone (with its object): a later object at the same
    // address is then never taken for this one.
    std::weak_ptr<const ListenerState> listener;
};

// What a removal names: the object its target resolves to (null for "*", the global listeners)
// and the ID, unique per object while the object lives.
using EventListenerKey = std::pair<const TessaronObject*, unsigned int>;

struct EventListenerKeyOrder {
    bool operator()(const EventListenerKey& first, const EventListenerKey& second) const {
        if (first.first != second.first) {
            return std::less<const TessaronObject*>()(first.first, second.first);
        }
        return first.second < second.second;
    }
};

// Replies and notifications are built in place (values have no move operations: a value built
// first and stored after would be copied once more). The result is taken over, not copied.
TSAnyMap makeSuccessResponse(TSAny&& result) {
    TSAnyMap response;
    JsonConversion::emplace(response, "jsonrpc", "2.0");
    JsonConversion::take(response, "result", result);
    return response;
}

TSAnyMap makeErrorResponse(const std::string& message) {
    TSAnyMap response;
    JsonConversion::emplace(JsonConversion::emplaceMap(response, "error"), "message", message);
    JsonConversion::emplace(response, "jsonrpc", "2.0");
    return response;
}

// A refusal with what the client needs to know beside it, in the error's "data" member.
TSAnyMap makeErrorResponse(const std::string& message, const std::string& data) {
    TSAnyMap response;
    TSAnyMap& error = JsonConversion::emplaceMap(response, "error");
    JsonConversion::emplace(error, "message", message);
    JsonConversion::emplace(error, "data", data);
    JsonConversion::emplace(response, "jsonrpc", "2.0");
    return response;
}

template <typename T>
TSAnyMap makeResponse(const Result<T>& result) {
    if (result.isError()) {
        return makeErrorResponse(result.error().message);
    }
    if constexpr (std::is_void_v<T>) {
        return makeSuccessResponse(TSAny());
    } else {
        return makeSuccessResponse(TSAny(result.value()));
    }
}

// An answer's value, of megabytes for a downloadFile, is taken over rather than copied.
TSAnyMap makeResponse(Result<TSAny>&& result) {
    if (result.isError()) {
        return makeErrorResponse(result.error().message);
    }
    TSAnyMap response;
    JsonConversion::emplace(response, "jsonrpc", "2.0");
    JsonConversion::take(response, "result", result);
    return response;
}

// A refused command as its error names it: whole up to 1 KiB, else its start (cut between UTF-8
// characters) and its size, so that a refusal never costs the size of the command again.
// The echo goes into a JSON reply, which must be valid UTF-8: each byte that does not begin a valid
// sequence becomes U+FFFD (no overlong forms, surrogates or code points past U+10FFFF).
std::string validUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                  : lead >= 0xF0 && lead <= 0xF4                                 ? 4
                                                                                                                  : 0;
        bool whole = length != 0 && at + length <= text.size();
        for (std::size_t next = 1; whole && next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[at + next]);
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (next == 1) {
                low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : low;
                high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : high;
            }
            whole = byte >= low && byte <= high;
        }
        if (whole) {
            valid.append(text.substr(at, length));
            at += length;
        } else {
            valid.append("\xEF\xBF\xBD");
            ++at;
        }
    }
    return valid;
}

std::string echoed(std::string_view command) {
    constexpr std::size_t longestEcho = 1024;
    if (command.size() <= longestEcho) {
        return validUtf8(command);
    }
    std::size_t cut = longestEcho;
    while (cut > 0 && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return validUtf8(command.substr(0, cut)) + "... (" + std::to_string(command.size()) + " bytes)";
}

constexpr char notAnObject[] = "not a JSON object: a command is one object; batches are refused";

// Null and an empty array read as a map without members (JsonConversion::parseMap); an object
// starts with its brace, after the byte order mark the reader allows.
bool isObjectText(std::string_view command) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (command.starts_with(byteOrderMark)) {
        command.remove_prefix(byteOrderMark.size());
    }
    const std::size_t start = command.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && command[start] == '{';
}

// Why the parser could not read a command ("parse error at line 1, column 45: ..."), for its
// sender: without the library's tag and without its quote of the text ("last read: ..."), which
// the message echoes already; cut, and kept to printable ASCII, so that it is always valid text
// of a few hundred bytes at most.
std::string parseFailureReason(std::string_view what) {
    constexpr std::size_t longestReason = 256;
    // The reader's refusal of JSON that is not an object, in the parser's words for a map.
    if (what.rfind("[json.exception.invalid_iterator.207]", 0) == 0) {
        return notAnObject;
    }
    if (what.rfind("[json.exception.", 0) == 0) {
        const std::size_t tagEnd = what.find("] ");
        if (tagEnd != std::string_view::npos) {
            what.remove_prefix(tagEnd + 2);
        }
    }
    what = what.substr(0, what.find("; last read:"));
    std::string reason(what.substr(0, longestReason));
    for (char& c : reason) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return what.size() > longestReason ? reason + "..." : reason;
}

TSAnyMap makeEventNotification(const Event& event) {
    TSAnyMap notification;
    JsonConversion::emplace(notification, "jsonrpc", "2.0");
    JsonConversion::emplace(notification, "method", "processEvent");
    TSAnyMap& params = JsonConversion::emplaceMap(notification, "params");
    JsonConversion::emplace(params, "data", event.data);
    JsonConversion::emplace(params, "eventName", event.eventName);
    JsonConversion::emplace(params, "id", event.id);
    JsonConversion::emplace(params, "objectURI", event.objectURI);
    JsonConversion::emplace(params, "timestamp", static_cast<long long>(event.timestamp));
    return notification;
}

// Runs on the emitting thread: no allocation, no lock.
void forwardEvent(const ListenerState& state, const Tessaron::EmittedEvent& event) {
    state.queue->push(event.id, event.timestamp, event.objectURI, event.eventName, event.data);
}

using EventCallbackSlot = CallbackSlot<const std::string&>;

// Takes the events the listeners hand over, builds their notification texts and passes them to
// the callback, one at a time in the order handed over. Started with the first listener.
class NotificationThread {
    struct Shared;

public:
    // What a command waits on for the events it raised: taken under the instance's state mutex,
    // waited on outside every lock. It shares the thread's state, so it outlives the thread and the processor, which
    // the callback may destroy while the command waits.
    using Progress = std::shared_ptr<Shared>;

    NotificationThread(const std::shared_ptr<EventHandoffQueue>& queue, const std::shared_ptr<EventCallbackSlot>& callback)
        : shared(std::make_shared<Shared>(queue, callback)), thread([shared = shared] { run(*shared); }) {}

    // Stops the thread; events not yet taken are dropped. The join waits for a callback that may
    // call the facade and wait for the control mutex, whose holder may wait for this thread's
    // emission or block to end: so it waits until this thread holds no control scope and has left
    // its emissions and blocks (DeferredWork): at once, or once the outermost scope has released
    // the control mutex, after the emission, or on the hand-off thread after the block. Called on
    // the thread itself (from the callback), the thread is let go: it ends once the callback
    // returns.
    ~NotificationThread() {
        shared->queue->close();
        shared->stopping.store(true);
        shared->queue->wake();
        if (std::this_thread::get_id() == thread.get_id()) {
            thread.detach();
            return;
        }
        auto pending = std::make_shared<PendingJoin>();
        pending->thread = std::move(thread);
        ControlLock::afterRelease([pending] { DeferredWork::runLater([pending] { pending->thread.join(); }); });
    }

    NotificationThread(const NotificationThread&) = delete;
    NotificationThread& operator=(const NotificationThread&) = delete;

    Progress progress() const { return shared; }

    // True on the notification thread of any instance, where a command does not wait for its
    // events: it cannot wait for its own thread, and two callbacks commanding each other's
    // instances would each wait for the other's thread.
    static bool isCurrentThread() { return onNotificationThread; }

    // Control thread, outside any control scope, emission or block. Returns once every event
    // handed over before the call was passed on, or the thread has ended (stopped by the
    // callback), and the losses counted before it were logged.
    static void flush(const Progress& progress) {
        const std::uint64_t handedOver = progress->queue->queuedCount();
        {
            std::unique_lock<std::mutex> lock(progress->progressMutex);
            progress->progress.wait(lock, [&] { return progress->sent >= handedOver || progress->ended; });
        }
        reportLosses(*progress);
    }

private:
    // A join handed on; dropped unrun (work handed to the hand-off thread during the exit), it
    // lets the thread go rather than end the process.
    struct PendingJoin {
        std::thread thread;
        ~PendingJoin() {
            if (thread.joinable()) {
                thread.detach();
            }
        }
    };

    // Owned with the thread, which may outlive this.
    struct Shared {
        Shared(const std::shared_ptr<EventHandoffQueue>& queue, const std::shared_ptr<EventCallbackSlot>& callback)
            : queue(queue), callback(callback) {}

        const std::shared_ptr<EventHandoffQueue> queue;
        const std::shared_ptr<EventCallbackSlot> callback;
        std::atomic<bool> stopping{false};
        std::mutex progressMutex;
        std::condition_variable progress;
        // Under progressMutex: events taken from the queue and passed on; whether run has returned.
        std::uint64_t sent = 0;
        bool ended = false;
        // Held while losses are taken from the queue and logged.
        std::mutex lossMutex;
    };

    static void run(Shared& shared) {
        onNotificationThread = true;
        Event event;
        while (!shared.stopping.load()) {
            shared.queue->wait();
            // Progress is told after each event: an emitter that keeps the queue filled must not
            // hold back a flush waiting for the events handed over before it.
            while (!shared.stopping.load() && shared.queue->pop(event)) {
                send(*shared.callback, event);
                // Losses counted while this event was handed over are told before it counts as
                // passed on.
                reportLosses(shared);
                {
                    std::lock_guard<std::mutex> lock(shared.progressMutex);
                    ++shared.sent;
                }
                shared.progress.notify_all();
            }
            reportLosses(shared);
        }
        {
            std::lock_guard<std::mutex> lock(shared.progressMutex);
            shared.ended = true;
        }
        shared.progress.notify_all();
    }

    static void send(const EventCallbackSlot& callback, const Event& event) {
        if (Logger::isEnabled(LogLevel::Trace)) {
            Logger::trace("[TessaronJSONRPC] Event '" + logSafe(event.eventName) + "' fired on object '" +
                          logSafe(event.objectURI) + "'");
        }
        if (!callback.isSet()) {
            Logger::warning(noCallbackMessage);
            return;
        }
        try {
            if (!callback.call(TSAnyMap::mapToJson(makeEventNotification(event)))) {
                Logger::warning(noCallbackMessage); // cleared meanwhile
            }
        } catch (const std::exception& failure) {
            Logger::error("[TessaronJSONRPC] Error converting event to JSON: " + logSafe(failure.what()));
        }
    }

    // The emitting threads only count what they could not hand over; it is logged here.
    // The taking and the logging under one mutex: a flush that finds the count already taken
    // waits until the thread that took it has logged it.
    static void reportLosses(Shared& shared) {
        EventHandoffQueue& queue = *shared.queue;
        std::lock_guard<std::mutex> lock(shared.lossMutex);
        if (const std::uint64_t dropped = queue.takeDroppedCount(); dropped > 0) {
            Logger::warning("[TessaronJSONRPC] " + std::to_string(dropped) +
                            " event(s) dropped: no room in the event queue.");
        }
        if (const std::uint64_t leftOut = queue.takeDataLeftOutCount(); leftOut > 0) {
            Logger::warning("[TessaronJSONRPC] " + std::to_string(leftOut) +
                            " event(s) sent with null data: their data did not fit in an event queue slot.");
        }
    }

    static thread_local bool onNotificationThread;

    const std::shared_ptr<Shared> shared;
    std::thread thread;
};

thread_local bool NotificationThread::onNotificationThread = false;

// What a handler other than "createEngine" reads from "params": the target ("objectURI", else
// "objectID"), converted at once, then its own parameters in order. `missing` holds the error
// reply for the first one absent; a present value of the wrong kind raises when converted.
template <std::size_t Count>
struct HandlerParameters {
    std::string target;
    std::array<const TSAny*, Count> values{};
    std::optional<TSAnyMap> missing;
};

template <std::size_t Count>
HandlerParameters<Count> readParameters(const TSAnyMap& params, const char* const (&keys)[Count]) {
    HandlerParameters<Count> read;
    const TSAny* target = params.find("objectURI");
    if (target == nullptr) {
        target = params.find("objectID");
    }
    if (target == nullptr) {
        read.missing = makeErrorResponse("Missing 'objectURI' or 'objectID' in parameters");
        return read;
    }
    read.target = TSAny::convert<std::string>(*target);
    for (std::size_t i = 0; i < Count; ++i) {
        const TSAny* value = params.find(keys[i]);
        if (value == nullptr) {
            read.missing = makeErrorResponse(std::string("Missing '") + keys[i] + "' in parameters");
            return read;
        }
        read.values[i] = value;
    }
    return read;
}

std::string text(const TSAny* value) { return TSAny::convert<std::string>(*value); }

// Whether a command names the root: by its URI or ID, as the facade would find it.
bool targetsRoot(const std::string& target) {
    const std::optional<TessaronObject*> object = TessaronObjectStore::getInstance().findObjectByURI(target);
    return object && *object == &TessaronSDK::getInstance();
}

TSAnyMap refuseHostDirectory(const std::string& key) {
    return makeErrorResponse("'" + key + "' names a directory of the host and cannot be set over the network.");
}

} // namespace

class TessaronJSONRPC::Impl {
public:
    Impl(CommandSource source, const ListenerReach& reach) : source(source), reach(reach) {}

    const CommandSource source;
    const ListenerReach reach;
    // Shared with the notification thread, which may outlive this.
    const std::shared_ptr<EventCallbackSlot> callback = std::make_shared<EventCallbackSlot>();
    // Guards what follows. Inside an emission a command runs without the control mutex when
    // another thread holds it, beside that thread's commands, so the mutex of the control lock
    // guards nothing here. Held only while the state is read or changed, never across a facade
    // call, which may emit and so run a host listener that sends this instance a command.
    std::mutex stateMutex;
    // Created with the first listener; the listeners share the queue.
    std::shared_ptr<EventHandoffQueue> queue;
    std::unique_ptr<NotificationThread> notifications;
    // Touched by command processing and destruction. A record whose object went with its
    // listener stays until a later object at that address reuses the key or a sweep finds it.
    std::map<EventListenerKey, EventListenerRecord, EventListenerKeyOrder> listeners;
    // The record count at which the next addition sweeps out those records, twice the count
    // after the last sweep: each sweep's cost is paid for by the additions before it.
    std::size_t sweepAt = minimumSweep;
    static constexpr std::size_t minimumSweep = 16;

    // Removes the listeners still recorded and stops the thread, which is joined once this thread
    // holds the control mutex no longer and has left its emissions and blocks. A command still
    // running keeps this object alive, not its listeners or its thread.
    void close() {
        const ControlLock lock;
        std::map<EventListenerKey, EventListenerRecord, EventListenerKeyOrder> recorded;
        std::unique_ptr<NotificationThread> thread;
        {
            const std::lock_guard<std::mutex> guard(stateMutex);
            recorded.swap(listeners);
            thread = std::move(notifications);
        }
        for (const auto& [key, record] : recorded) {
            if (record.listener.expired()) {
                continue; // went with its object
            }
            const Result<void> removed = removeRecorded(record);
            if (removed.isError()) {
                Logger::error("[TessaronJSONRPC] Error removing event listener for object '" + logSafe(record.objectURI) +
                              "': " + logSafe(removed.error().message));
            }
        }
        thread.reset();
    }

    // Null when the instance has no thread (no listener yet).
    NotificationThread::Progress progress() {
        const std::lock_guard<std::mutex> guard(stateMutex);
        return notifications ? notifications->progress() : nullptr;
    }

    std::string processCommand(std::string_view command) {
        const TSAnyMap reply = handleCommand(command);
        try {
            return TSAnyMap::mapToJson(reply);
        } catch (const std::exception& failure) {
            try {
                return TSAnyMap::mapToJson(
                    makeErrorResponse(std::string("Error converting response to JSON: ") + failure.what()));
            } catch (const std::exception&) {
                // The description itself was not writable (invalid UTF-8 in a key it names).
                return R"({"error":{"message":"Error converting response to JSON"},"jsonrpc":"2.0"})";
            }
        }
    }

    TSAnyMap handleCommand(std::string_view command) {
        // Read in its place: assigning a map copies it.
        std::optional<TSAnyMap> request;
        try {
            request.emplace();
            JsonConversion::parseMap(command, *request);
        } catch (const std::length_error& failure) {
            // Too costly to read: named without echoing the command, which may be megabytes.
            Logger::error(std::string("[TessaronJSONRPC] Error processing command: ") + failure.what());
            return makeErrorResponse(std::string("Error processing command: ") + failure.what());
        } catch (const std::exception& failure) {
            Logger::error("[TessaronJSONRPC] Error processing command: " + logSafe(failure.what()));
            return makeErrorResponse("Error processing command: " + echoed(command), parseFailureReason(failure.what()));
        }
        if (request->empty() && !isObjectText(command)) {
            Logger::error(std::string("[TessaronJSONRPC] Error processing command: ") + notAnObject);
            return makeErrorResponse("Error processing command: " + echoed(command), notAnObject);
        }
        std::optional<TSAny> requestID;
        try {
            if (const TSAny* id = request->find("id")) {
                requestID = *id;
            }
        } catch (const std::exception& failure) {
            Logger::error("[TessaronJSONRPC] Error processing 'requestID': " + logSafe(failure.what()));
            return makeErrorResponse("Error processing 'requestID': " + echoed(command));
        }
        return dispatchWithID(*request, requestID);
    }

    // Apart from the early answers above, so that the reply is built where it is returned:
    // returning a named map alongside other answers would copy it.
    TSAnyMap dispatchWithID(const TSAnyMap& request, std::optional<TSAny>& requestID) {
        TSAnyMap reply = dispatchCommand(request);
        if (requestID) {
            JsonConversion::take(reply, "id", *requestID);
        }
        return reply;
    }

    TSAnyMap dispatchCommand(const TSAnyMap& request) {
        const TSAny* method = request.find("method");
        if (method == nullptr || method->type() != TSAnyType::String) {
            Logger::error("[TessaronJSONRPC] Missing or invalid 'method' in command.");
            return makeErrorResponse("Missing or invalid 'method' in command.");
        }
        const TSAny* params = request.find("params");
        if (params == nullptr || params->type() != TSAnyType::Map) {
            Logger::error("[TessaronJSONRPC] Missing or invalid 'params' in command.");
            return makeErrorResponse("Missing or invalid 'params' in command.");
        }
        const std::string methodName = TSAny::convert<std::string>(*method);
        try {
            return callMethod(methodName, *params->peek<TSAnyMap>());
        } catch (const std::exception& failure) {
            const std::string message = "Error calling method '" + methodName + "': " + failure.what();
            Logger::error("[TessaronJSONRPC] " + logSafe(message));
            return makeErrorResponse(message);
        }
    }

    TSAnyMap callMethod(const std::string& method, const TSAnyMap& params) {
        if (method == "createEngine") {
            return handleCreateEngine(params);
        }
        if (method == "callAction") {
            return handleCallAction(params);
        }
        if (method == "getValue") {
            return handleGetValue(params);
        }
        if (method == "setValue") {
            return handleSetValue(params);
        }
        if (method == "addEventListener") {
            return handleAddEventListener(params);
        }
        if (method == "removeEventListener") {
            return handleRemoveEventListener(params);
        }
        return makeErrorResponse("Unknown method: " + method);
    }

    TSAnyMap handleCreateEngine(const TSAnyMap& params) {
        const TSAny* config = params.find("config");
        if (config == nullptr) {
            return makeErrorResponse("Missing 'config' in parameters");
        }
        // The request's own map, not a copy: a configuration can be megabytes.
        const TSAnyMap* configuration = config->peek<TSAnyMap>();
        if (configuration == nullptr) {
            throw BadAnyCast();
        }
        return makeResponse(Tessaron::createEngine(*configuration));
    }

    TSAnyMap handleCallAction(const TSAnyMap& params) {
        const auto read = readParameters(params, {"actionName"});
        if (read.missing) {
            return *read.missing;
        }
        // Read in place: the action gets the request's own map, not a copy. The empty one is
        // never destroyed, as commands may still arrive while the process ends.
        static const TSAnyMap& noParams = *new TSAnyMap();
        const TSAnyMap* actionParams = &noParams;
        if (const TSAny* given = params.find("params"); given != nullptr && given->type() != TSAnyType::None) {
            if (given->type() != TSAnyType::Map) {
                return makeErrorResponse("Invalid 'params' type, expected map<string, any>");
            }
            actionParams = given->peek<TSAnyMap>(); // kind 7 always holds a TSAnyMap
        }
        const std::string actionName = text(read.values[0]);
        if (source == CommandSource::Network && actionName == "initialize" && targetsRoot(read.target)) {
            for (const auto& [key, value] : *actionParams) {
                if (TessaronSDK::namesHostDirectory(key)) {
                    return refuseHostDirectory(key);
                }
            }
        }
        return makeResponse(Tessaron::callAction(read.target, actionName, *actionParams));
    }

    TSAnyMap handleGetValue(const TSAnyMap& params) {
        const auto read = readParameters(params, {"key"});
        if (read.missing) {
            return *read.missing;
        }
        return makeResponse(Tessaron::getValue(read.target, text(read.values[0])));
    }

    TSAnyMap handleSetValue(const TSAnyMap& params) {
        const auto read = readParameters(params, {"key", "value"});
        if (read.missing) {
            return *read.missing;
        }
        const std::string key = text(read.values[0]);
        if (source == CommandSource::Network && TessaronSDK::namesHostDirectory(key) && targetsRoot(read.target)) {
            return refuseHostDirectory(key);
        }
        return makeResponse(Tessaron::setValue(read.target, key, *read.values[1]));
    }

    TSAnyMap handleAddEventListener(const TSAnyMap& params) {
        const auto read = readParameters(params, {"eventName"});
        if (read.missing) {
            return *read.missing;
        }
        const std::string& target = read.target;
        const std::string eventName = text(read.values[0]);
        std::shared_ptr<const ListenerState> state;
        {
            const std::lock_guard<std::mutex> guard(stateMutex);
            if (!notifications) {
                queue = std::make_shared<EventHandoffQueue>();
                notifications = std::make_unique<NotificationThread>(queue, callback);
            }
            state = std::make_shared<const ListenerState>(ListenerState{queue});
        }
        const Result<unsigned int> added = Tessaron::addEmissionListener(
            target, eventName, [state](const Tessaron::EmittedEvent& event) { forwardEvent(*state, event); });
        if (added.isSuccess()) {
            const TessaronObject* object = resolveTarget(target).value_or(nullptr);
            const std::lock_guard<std::mutex> guard(stateMutex);
            forgetVanishedListeners();
            listeners.insert_or_assign(EventListenerKey(object, added.value()),
                                       EventListenerRecord{target, eventName, added.value(), target == wildcardTarget, object, state});
        }
        return makeResponse(added);
    }

    TSAnyMap handleRemoveEventListener(const TSAnyMap& params) {
        const auto read = readParameters(params, {"listenerID"});
        if (read.missing) {
            return *read.missing;
        }
        return makeResponse(removeOwnListener(read.target, TSAny::convert<unsigned int>(*read.values[0])));
    }

    // Removes a listener only when this instance added it: the target resolves to the recorded
    // object (or is "*" for a recorded global listener) and the ID matches. Anything else answers
    // what the facade answers for an unknown ID.
    Result<void> removeOwnListener(const std::string& target, unsigned int listenerID) {
        const bool global = target == wildcardTarget;
        const std::optional<const TessaronObject*> object = resolveTarget(target);
        if (!object) {
            return unknownObject(target);
        }
        // Taken out while the facade removes it, so that two commands never both remove it; put
        // back when the facade does not.
        decltype(listeners)::node_type taken;
        {
            const std::lock_guard<std::mutex> guard(stateMutex);
            const auto record = listeners.find(EventListenerKey(*object, listenerID));
            if (record != listeners.end() && record->second.global == global && !record->second.listener.expired()) {
                taken = listeners.extract(record);
            }
        }
        if (!taken) {
            return unknownListener(global, listenerID);
        }
        const Result<void> removed = Tessaron::removeEventListener(target, listenerID);
        if (removed.isError()) {
            const std::lock_guard<std::mutex> guard(stateMutex);
            listeners.insert(std::move(taken));
        }
        return removed;
    }

    // The recorded listener, by the text it was added with, when that still names its object.
    static Result<void> removeRecorded(const EventListenerRecord& record) {
        const std::optional<const TessaronObject*> object = resolveTarget(record.objectURI);
        if (!object) {
            return unknownObject(record.objectURI);
        }
        if (*object != record.object) {
            return unknownListener(record.global, record.listenerID);
        }
        return Tessaron::removeEventListener(record.objectURI, record.listenerID);
    }

    // Null for "*"; empty when no object has that URI or ID.
    static std::optional<const TessaronObject*> resolveTarget(const std::string& target) {
        if (target == wildcardTarget) {
            return nullptr;
        }
        TessaronSDK::getInstance();
        const std::optional<TessaronObject*> found = TessaronObjectStore::getInstance().findObjectByURI(target);
        if (!found) {
            return std::nullopt;
        }
        return *found;
    }

    static Result<void> unknownObject(const std::string& target) {
        Logger::error("[TessaronJSONRPC] Could not remove event listener from unknown object with URI: " +
                      logSafe(target));
        return makeErrorResult<void>("Could not find object with URI: " + target);
    }

    static Result<void> unknownListener(bool global, unsigned int listenerID) {
        if (global) {
            return makeErrorResult<void>("Could not find global event listener with ID: " + std::to_string(listenerID));
        }
        const std::string message = "Could not remove listener with ID: " + std::to_string(listenerID);
        Logger::error("[TessaronJSONRPC] " + message);
        return makeErrorResult<void>(message);
    }

    // Under stateMutex. Records of listeners that went with their objects; kept short for
    // long-lived clients.
    void forgetVanishedListeners() {
        if (listeners.size() < sweepAt) {
            return;
        }
        std::erase_if(listeners, [](const auto& entry) { return entry.second.listener.expired(); });
        sweepAt = std::max(minimumSweep, 2 * listeners.size());
    }
};

TessaronJSONRPC::TessaronJSONRPC(CommandSource source) : impl(std::make_shared<Impl>(source, ListenerReach())) {}

TessaronJSONRPC::TessaronJSONRPC(CommandSource source, const std::string& serverAddress)
    : impl(std::make_shared<Impl>(source, ListenerReach::ofServerAddress(serverAddress))) {}

TessaronJSONRPC::~TessaronJSONRPC() {
    clearEventCallback();
    impl->close();
}

std::string TessaronJSONRPC::processCommand(std::string_view command) {
    // Held for the whole call: the event callback may destroy this instance meanwhile (the wait
    // for the command's events below holds only their progress).
    const std::shared_ptr<Impl> self = impl;
    // The callback may call the facade and wait for the control mutex, whose holder may be
    // waiting for a control call, an emission or a block this thread is inside: there the command
    // does not wait for its events, nor on a notification thread. Told before this command's own
    // scope opens.
    const bool waitsForEvents = !DeferredWork::isInsideScope() && !NotificationThread::isCurrentThread();
    std::string reply;
    NotificationThread::Progress progress;
    {
        ControlLock lock;
        const NetworkCommandScope networkCommand(self->source == CommandSource::Network, self->reach);
        if (Logger::isEnabled(LogLevel::Debug)) {
            Logger::debug("[TessaronJSONRPC] Processing command: " + logSafe(command));
        }
        reply = self->processCommand(command);
        if (Logger::isEnabled(LogLevel::Debug)) {
            Logger::debug("[TessaronJSONRPC] Response: " + logSafe(reply));
        }
        // Another thread's first listener may create it meanwhile.
        if (waitsForEvents) {
            progress = self->progress();
        }
    }
    if (progress) {
        NotificationThread::flush(progress);
    }
    return reply;
}

void TessaronJSONRPC::setEventCallback(const EventCallback& callback) { impl->callback->set(callback); }

void TessaronJSONRPC::clearEventCallback() { impl->callback->clear(); }

} // namespace tessaron
