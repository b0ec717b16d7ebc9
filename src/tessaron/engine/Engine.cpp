/*
 * Builds the common part of every engine. It stores "type", "title" and "description" as text
 * values and describes "isRunning", "start" and "stop" without carrying them out. setValue,
 * getValue and callAction answer "type" and "getState" here and pass everything else to
 * TessaronObject. markDestroyed and publishUnlessDestroyed share publishMutex, so the destruction
 * mark and a publish never overlap.
 */
#include "tessaron/engine/Engine.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <utility>

namespace tessaron {

namespace {

namespace key = description::key;

// Describes a string property whose default is empty text and whose reads and writes go through
// the given getter and setter.
TSAnyMap textPropertyDescription(const char* text, TSAny::Getter getter, TSAny::Setter setter) {
    return TSAnyMap{{key::type, TSAny(description::type::string)},
                    {key::description, TSAny(text)},
                    {key::defaultValue, TSAny("")},
                    {key::getter, TSAny(std::move(getter))},
                    {key::setter, TSAny(std::move(setter))}};
}

} // namespace

Engine::ConfigurationError::ConfigurationError(const std::string& message) : std::runtime_error(message) {}

Engine::ConfigurationError::~ConfigurationError() = default;

Engine::Engine(const std::string& objectID) : TessaronObject("engine") {
    setObjectID(objectID);
    // Until setValue writes it, "type" reads as empty text.
    storeValue("type", TSAny(std::string()));
    registerProperty("isRunning", TSAnyMap{{key::type, TSAny(description::type::boolean)},
                                           {key::description, TSAny("Indicates whether the engine is currently running.")},
                                           {key::readOnly, TSAny(true)}});
    // Kept by the property registry, which guards them against a setter on another thread.
    const auto registerText = [this](const std::string& name, const char* text) {
        // Gives the property a stored value from the start, matching the empty default the
        // description announces.
        storeValue(name, TSAny(std::string()));
        registerProperty(name, textPropertyDescription(
                                   text, [this, name] { return storedValue(name); },
                                   [this, name](const TSAny& value) {
                                       // name is captured by copy because registerText's reference
                                       // parameter ends with each call, while the setter lives on.
                                       // Every value is converted to text before it is stored.
                                       storeValue(name, TSAny(TSAny::convert<std::string>(value)));
                                   }));
    };
    registerText("title", "The title of the engine.");
    registerText("description", "The description of the engine.");
    registerAction("start", TSAnyMap{{key::description, TSAny("Starts the engine.")}});
    registerAction("stop", TSAnyMap{{key::description, TSAny("Stops the engine.")}});
}

Engine::~Engine() = default;

void Engine::markDestroyed() {
    // Holding publishMutex makes the mark wait for any publishUnlessDestroyed already under way.
    // One that begins afterwards sees the mark and skips its publish.
    const std::lock_guard<std::mutex> lock(publishMutex);
    destroyed.store(true, std::memory_order_release);
}

Result<void> Engine::setValue(const std::string& key, const TSAny& value) {
    // "type" is stored directly as text, bypassing TessaronObject's property handling.
    if (key == "type") {
        storeValue("type", TSAny(TSAny::convert<std::string>(value)));
        return Result<void>();
    }
    return TessaronObject::setValue(key, value);
}

Result<TSAny> Engine::getValue(const std::string& key) {
    if (key == "type") {
        return makeSuccessResult<TSAny>(storedValue("type"));
    }
    return TessaronObject::getValue(key);
}

Result<std::shared_ptr<AudioGraph>> Engine::createStartedGraph(const TSAny& value) {
    // A value that builds no graph yields null, which the function returns as success for the
    // caller to judge.
    std::shared_ptr<AudioGraph> graph = TessaronObjectFactory::createGraph(TSAny::convert<TSAnyMap>(value), this);
    if (graph) {
        const Result<void> started = graph->start();
        if (started.isError()) {
            // A graph that cannot start would answer every block with silence.
            return started.error();
        }
    }
    return graph;
}

Result<TSAny> Engine::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName != "getState") {
        return TessaronObject::callAction(actionName, params);
    }
    // For "getState" the base state comes first, and its error is passed on unchanged.
    const Result<TSAny> state = TessaronObject::callAction(actionName, params);
    if (state.isError()) {
        return state;
    }
    TSAnyMap stateMap = TSAny::convert<TSAnyMap>(state.value());
    const Result<TSAny> engineType = getValue("type");
    // Reads through getValue, so an engine's own answer for "type" is used. A failing read leaves
    // an empty TSAny under "type".
    stateMap.set("type", engineType.isSuccess() ? engineType.value() : TSAny());
    return makeSuccessResult<TSAny>(TSAny(stateMap));
}

} // namespace tessaron
