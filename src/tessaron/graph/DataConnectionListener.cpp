#include "tessaron/graph/DataConnectionListener.h"

#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/ErrorText.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/RepeatedWarning.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/graph/Node.h"
#include "tessaron/sdk/NetworkCommandScope.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A data connection's listener: the event's data shaped into the destination action's arguments,
// and the call.

namespace tessaron {

namespace {

std::string getArgumentTypeName(const TSAny& value) {
    switch (value.type()) {
    case TSAnyType::Bool:
        return description::type::boolean;
    case TSAnyType::Int:
        return description::type::integer;
    case TSAnyType::Float:
    case TSAnyType::Double:
        return description::type::floating;
    case TSAnyType::String:
        return description::type::string;
    default:
        return "unknown";
    }
}

template <typename T>
bool putConverted(const TSAny& value, TSAny& slot) {
    std::optional<T> converted = TSAny::tryConvert<T>(value);
    if (!converted) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        slot = TSAny(std::move(*converted));
    } else {
        slot.setScalar(*converted);
    }
    return true;
}

// Puts the value converted to the type into slot as TSAny::convert does (bool, int, float,
// text); false, slot unchanged, for another type name or a value that does not convert. Scalars
// are written into slot's own record, so converting to bool, int or float allocates nothing, nor
// does a refusal (no exception is thrown).
bool convertArgumentToType(const TSAny& value, const std::string& typeName, TSAny& slot) {
    if (typeName == description::type::boolean) {
        return putConverted<bool>(value, slot);
    }
    if (typeName == description::type::integer) {
        return putConverted<int>(value, slot);
    }
    if (typeName == description::type::floating) {
        return putConverted<float>(value, slot);
    }
    if (typeName == description::type::string) {
        return putConverted<std::string>(value, slot);
    }
    return false;
}

void copyArgument(TSAny& slot, const TSAny& argument) {
    if (!slot.assignScalar(argument)) {
        slot = argument;
    }
}

// What one argument puts under a parameter of the type: itself when its type is the parameter's,
// else its conversion; when nothing converts, itself if keepUnconverted, else nothing (false).
bool putArgument(TSAny& slot, const TSAny& argument, const std::string& typeName, bool keepUnconverted) {
    if (getArgumentTypeName(argument) == typeName) {
        copyArgument(slot, argument);
        return true;
    }
    if (convertArgumentToType(argument, typeName, slot)) {
        return true;
    }
    if (keepUnconverted) {
        copyArgument(slot, argument);
        return true;
    }
    return false;
}

// The parameter descriptions of the target's action, empty when its description lists none;
// nothing when the target does not describe the action (one it answers without listing it).
std::optional<TSAnyMap> getActionParameters(TessaronObject& target, const std::string& actionName) {
    const Result<TSAny> actions = target.callAction("getActions", TSAnyMap());
    if (actions.isError()) {
        return std::nullopt;
    }
    const TSAnyMap actionMap = TSAny::convert<TSAnyMap>(actions.value());
    const TSAny* actionDescription = actionMap.find(actionName);
    if (actionDescription == nullptr) {
        return std::nullopt;
    }
    const TSAnyMap descriptionMap = TSAny::convert<TSAnyMap>(*actionDescription);
    if (const TSAny* parameters = descriptionMap.find(description::key::parameters)) {
        return TSAny::convert<TSAnyMap>(*parameters);
    }
    return TSAnyMap();
}

// One parameter of the destination's action, read from its description once.
struct ActionParameter {
    std::string name;
    std::string typeName;
    bool isOptional = false;
};

// The descriptions in ascending name order; throws what reading a description throws.
std::vector<ActionParameter> readActionParameters(const TSAnyMap& parameters) {
    std::vector<ActionParameter> result;
    result.reserve(parameters.size());
    for (const auto& [name, parameterValue] : parameters) {
        const TSAnyMap parameter = TSAny::convert<TSAnyMap>(parameterValue);
        result.push_back(ActionParameter{name, parameter.get<std::string>(description::key::type),
                                         parameter.get<bool>(description::key::isOptional)});
    }
    return result;
}

// Shapes the event's arguments after the parameter descriptions: a named argument is converted
// to its parameter's type where it can be; a required parameter without a named argument takes
// the first argument of its type, else the first that converts.
TSAnyMap convertActionArguments(const std::vector<ActionParameter>& parameters, const TSAnyMap& arguments) {
    TSAnyMap result;
    for (const ActionParameter& parameter : parameters) {
        const std::string& typeName = parameter.typeName;
        if (const TSAny* argument = arguments.find(parameter.name)) {
            putArgument(result[parameter.name], *argument, typeName, true);
            continue;
        }
        if (parameter.isOptional) {
            continue;
        }
        const auto sameType = std::find_if(arguments.begin(), arguments.end(), [&](const auto& entry) {
            return getArgumentTypeName(entry.second) == typeName;
        });
        if (sameType != arguments.end()) {
            copyArgument(result[parameter.name], sameType->second);
            continue;
        }
        TSAny& slot = result[parameter.name];
        const bool converted = std::any_of(arguments.begin(), arguments.end(), [&](const auto& entry) {
            return convertArgumentToType(entry.second, typeName, slot);
        });
        if (!converted) {
            result.erase(parameter.name);
        }
    }
    return result;
}

bool isScalar(TSAnyType type) {
    return type == TSAnyType::Bool || type == TSAnyType::Int || type == TSAnyType::Float || type == TSAnyType::Double;
}

// Puts the value into slot unchanged, reusing what slot holds: a scalar, or text equal to the text
// slot holds already (a timer's tick carries the same data every time), allocates nothing. False,
// slot unchanged, for any other kind of value.
bool refillUnchanged(TSAny& slot, const TSAny& value) {
    if (slot.assignScalar(value)) {
        return true;
    }
    const std::string* text = value.peek<std::string>();
    if (text == nullptr) {
        return false;
    }
    const std::string* held = slot.peek<std::string>();
    if (held == nullptr || *held != *text) {
        slot = value;
    }
    return true;
}

// What one data connection's listener needs, resolved when the connection is made (actions are
// registered in constructors, so a description does not change afterwards). The destination is
// held by each delivery for its call: a delivery running on another thread while the graph
// removes the node keeps it alive until the call returns; once the graph has let go of it, no
// delivery reaches it.
struct DataConnectionTarget {
    DataConnectionTarget(const std::shared_ptr<Node>& destination, std::string destinationID, std::string eventName,
                         std::string actionName)
        : destination(destination), destinationID(std::move(destinationID)), eventName(std::move(eventName)),
          actionName(std::move(actionName)) {
        std::optional<TSAnyMap> descriptions;
        try {
            descriptions = getActionParameters(*destination, this->actionName);
            if (descriptions) {
                parameters = readActionParameters(*descriptions);
            }
        } catch (const std::exception& exception) {
            descriptionError = exception.what();
            return;
        }
        if (!descriptions) {
            // Nothing to shape the event's data after: it goes on as it is, under "data" unless
            // it is a map.
            described = false;
            argumentsWithoutData.set(description::key::data, TSAny());
            scalarArguments.set(description::key::data, TSAny());
            unshapedData = &scalarArguments[description::key::data];
            return;
        }
        // An event without data always gives the same arguments.
        TSAnyMap noData;
        noData.set(description::key::data, TSAny());
        argumentsWithoutData = convertActionArguments(parameters, noData);
        // The parameters a scalar can fill: the one named "data" and the required ones. Text
        // parameters would need text built for each event; those go the general way.
        for (const ActionParameter& parameter : parameters) {
            const bool named = parameter.name == description::key::data;
            if (!named && parameter.isOptional) {
                continue;
            }
            if (parameter.typeName == description::type::string) {
                scalarSlots.clear();
                return;
            }
            scalarSlots.push_back(ScalarSlot{&parameter, named, nullptr});
        }
        for (ScalarSlot& slot : scalarSlots) {
            scalarArguments.set(slot.parameter->name, TSAny());
        }
        for (ScalarSlot& slot : scalarSlots) {
            slot.value = &scalarArguments[slot.parameter->name];
        }
        scalarArgumentsReady = true;
    }

    DataConnectionTarget(const DataConnectionTarget&) = delete;
    DataConnectionTarget& operator=(const DataConnectionTarget&) = delete;

    struct ScalarSlot {
        const ActionParameter* parameter;
        bool named;
        TSAny* value;
    };

    const std::weak_ptr<Node> destination;
    // For the log: read once here, since a delivery may run on the audio thread.
    const std::string destinationID;
    const std::string eventName;
    const std::string actionName;
    // False when the destination does not describe the action: its arguments are not shaped.
    bool described = true;
    std::vector<ActionParameter> parameters;
    // What reading the descriptions threw; each delivery reports it and calls nothing.
    std::optional<std::string> descriptionError;
    TSAnyMap argumentsWithoutData;
    // Arguments for scalar data (and for an action not described, text), refilled in place by
    // whichever thread holds scalarArgumentsInUse; another thread delivering at the same time
    // builds its own.
    bool scalarArgumentsReady = false;
    std::vector<ScalarSlot> scalarSlots;
    TSAnyMap scalarArguments;
    // For an action not described: the "data" entry of scalarArguments.
    TSAny* unshapedData = nullptr;
    std::atomic<bool> scalarArgumentsInUse{false};
    // Deliveries refused (a failed or throwing action, descriptions that could not be read).
    RepeatedWarning refusals{LogLevel::Error};
    // Made for a network command: its deliveries, on whatever thread and however late, read
    // files (TessaronSDK::resolveReadPath) and open listeners (ListenerReach) as that command would.
    const NetworkCommandScope::Origin commandOrigin = NetworkCommandScope::current();
};

// The connections being delivered on this thread, linked through their stack frames, innermost
// first: a connection whose action leads back to its own event is not entered again (that would
// recurse without end).
struct DeliveryFrame {
    const DataConnectionTarget* target;
    const DeliveryFrame* enclosing;
};
thread_local const DeliveryFrame* innermostDelivery = nullptr;

bool isBeingDelivered(const DataConnectionTarget& target) {
    for (const DeliveryFrame* frame = innermostDelivery; frame != nullptr; frame = frame->enclosing) {
        if (frame->target == &target) {
            return true;
        }
    }
    return false;
}

// Logs the first refusal with its reason, later ones at the 10th, 100th... with their count: the
// reason (a copy of the action's text) is gathered only for those.
template <typename GetReason>
void reportRefusal(DataConnectionTarget& target, GetReason&& getReason) {
    target.refusals.report([&] {
        std::string text = "[AudioGraph] Could not call action '" + logSafe(target.actionName) + "' on audio node '" +
                           logSafe(target.destinationID) + "'.";
        const std::string reason = getReason();
        if (!reason.empty()) {
            text += " " + logSafe(reason);
        }
        return text;
    });
}

// Holding the destination costs two atomic operations and no allocation. A delivery that ends up
// the last holder of a node removed meanwhile does not free it here, on what is often an audio
// thread: the free waits for this thread's block to end (on the hand-off thread) or its emission.
void callTargetAction(DataConnectionTarget& target, const TSAnyMap& arguments) {
    std::shared_ptr<Node> destination = target.destination.lock();
    if (!destination) {
        return;
    }
    const Result<TSAny> result = destination->callAction(target.actionName, arguments);
    if (result.isError()) {
        reportRefusal(target, [&] { return result.error().message; });
    }
    if (destination.use_count() == 1) {
        DeferredWork::runLater([held = std::move(destination)]() mutable { held.reset(); });
    }
}

// Holds a target's in-place arguments for one delivery.
class InPlaceArgumentsClaim {
public:
    explicit InPlaceArgumentsClaim(DataConnectionTarget& target)
        : inUse(target.scalarArgumentsInUse), held(!inUse.exchange(true, std::memory_order_acquire)) {}
    ~InPlaceArgumentsClaim() {
        if (held) {
            inUse.store(false, std::memory_order_release);
        }
    }
    InPlaceArgumentsClaim(const InPlaceArgumentsClaim&) = delete;
    InPlaceArgumentsClaim& operator=(const InPlaceArgumentsClaim&) = delete;

    // False when another thread is delivering with them.
    bool isHeld() const { return held; }

private:
    std::atomic<bool>& inUse;
    const bool held;
};

// The destination describes the action: the arguments are shaped after its parameters.
void deliverShaped(DataConnectionTarget& target, const TSAny& data) {
    const TSAnyType type = data.type();
    if (type == TSAnyType::None || target.parameters.empty()) {
        callTargetAction(target, target.argumentsWithoutData);
        return;
    }
    if (isScalar(type) && target.scalarArgumentsReady) {
        const InPlaceArgumentsClaim claim(target);
        if (claim.isHeld()) {
            const bool allFilled =
                std::all_of(target.scalarSlots.begin(), target.scalarSlots.end(), [&](const auto& slot) {
                    return putArgument(*slot.value, data, slot.parameter->typeName, slot.named);
                });
            // A parameter left absent (a value that does not convert) changes the map's keys.
            if (allFilled) {
                callTargetAction(target, target.scalarArguments);
                return;
            }
        }
    }
    if (const TSAnyMap* map = data.peek<TSAnyMap>()) {
        callTargetAction(target, convertActionArguments(target.parameters, *map));
        return;
    }
    TSAnyMap arguments;
    if (type == TSAnyType::Map) {
        arguments = TSAny::convert<TSAnyMap>(data);
    } else {
        arguments.set(description::key::data, data);
    }
    callTargetAction(target, convertActionArguments(target.parameters, arguments));
}

// The destination does not describe the action (it answers it without listing it, as a Timeline
// its transport): a map goes on as it is, anything else as "data", nothing converted.
void deliverUnshaped(DataConnectionTarget& target, const TSAny& data) {
    if (const TSAnyMap* map = data.peek<TSAnyMap>()) {
        callTargetAction(target, *map);
        return;
    }
    const TSAnyType type = data.type();
    if (type == TSAnyType::None) {
        callTargetAction(target, target.argumentsWithoutData);
        return;
    }
    if (type == TSAnyType::Map) {
        callTargetAction(target, TSAny::convert<TSAnyMap>(data));
        return;
    }
    {
        const InPlaceArgumentsClaim claim(target);
        if (claim.isHeld() && refillUnchanged(*target.unshapedData, data)) {
            callTargetAction(target, target.scalarArguments);
            return;
        }
    }
    TSAnyMap arguments;
    arguments.set(description::key::data, data);
    callTargetAction(target, arguments);
}

// Runs on the emitting thread, often the audio thread: an event without data or with a scalar
// allocates nothing here (what the action itself does is its own affair), nor, for an action the
// destination does not describe, does a map or the same text as the time before; a map for a
// described action costs the arguments built from it. A refusal not logged allocates nothing
// either: the action is called with error texts unwanted (ErrorText) unless its refusal would be.
void deliverDataConnection(DataConnectionTarget& target, const std::string& emittedEvent, const TSAny& data) {
    if (isBeingDelivered(target)) {
        if (Logger::isEnabled(LogLevel::Warning)) {
            Logger::warning("[AudioGraph] Skipping data connection that re-entered itself: event '" +
                            logSafe(emittedEvent) + "' -> action '" + logSafe(target.actionName) + "'");
        }
        return;
    }
    const DeliveryFrame frame{&target, innermostDelivery};
    innermostDelivery = &frame;
    struct Leave {
        const DeliveryFrame* enclosing;
        ~Leave() { innermostDelivery = enclosing; }
    } leave{frame.enclosing};
    const NetworkCommandScope origin(target.commandOrigin);
    // Texts are wanted unless a delivery says otherwise (only deliveries make a Scope): one that
    // wants them need not say so unless it runs inside another, which may have said otherwise (a
    // thread-local costs a call in a shared library).
    const bool textWanted = target.refusals.isNextDue();
    std::optional<ErrorText::Scope> texts;
    if (!textWanted || frame.enclosing != nullptr) {
        texts.emplace(textWanted);
    }
    // Nothing may escape into the emitting node, which may be running on the audio thread.
    try {
        if (Logger::isEnabled(LogLevel::Debug)) {
            Logger::debug("[AudioGraph] Data connection triggered: event '" + logSafe(emittedEvent) +
                          "' -> action '" + logSafe(target.actionName) + "'");
        }
        if (target.descriptionError) {
            reportRefusal(target, [&] { return *target.descriptionError; });
        } else if (target.described) {
            deliverShaped(target, data);
        } else {
            deliverUnshaped(target, data);
        }
    } catch (const std::exception& exception) {
        reportRefusal(target, [&] { return std::string(exception.what()); });
    } catch (...) {
        reportRefusal(target, [] { return std::string("Unknown exception."); });
    }
}

} // namespace

EventEmitter::Listener makeDataConnectionListener(const std::shared_ptr<Node>& destination,
                                                  const std::string& destinationID, const std::string& eventName,
                                                  const std::string& actionName) {
    auto target = std::make_shared<DataConnectionTarget>(destination, destinationID, eventName, actionName);
    return [target](const std::string& emittedEvent, const TSAny& data) {
        deliverDataConnection(*target, emittedEvent, data);
    };
}

} // namespace tessaron
