#include "tessaron/engine/RealTimeGraphRenderer.h"

#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/DeferredControl.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/ObjectRetirement.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/engine/AudioEngine.h"
#include "tessaron/engine/StreamParameters.h"
#include "tessaron/graph/AudioGraph.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tessaron {

namespace {

// The name the audio server shows for the engine's streams, "Tessaron-<engine ID>": JACK client
// names end at a colon (it starts the port's name) and are short, so other characters become
// '_' and the ID is cut at 48 characters.
std::string streamNameFor(const std::string& engineID) {
    std::string name = "Tessaron-" + engineID.substr(0, 48);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}


namespace key = description::key;

TSAnyMap parameterDescription(const char* name, const char* type, const char* text) {
    return TSAnyMap{{key::name, TSAny(name)},
                    {key::type, TSAny(type)},
                    {key::description, TSAny(text)},
                    {key::isOptional, TSAny(false)}};
}

TSAnyVector deviceMaps(const std::vector<SystemAudioDevice>& devices) {
    TSAnyVector maps;
    for (const SystemAudioDevice& device : devices) {
        maps.push_back(TSAny(device.toMap()));
    }
    return maps;
}

} // namespace

class RealTimeGraphRenderer::Impl {
public:
    // The audio engine goes first: it stops the streams while the graph still exists.
    ~Impl() {
        // A put-off start or stop finds the engine gone; one under way ends first.
        control.close();
        audioEngine.reset();
        graph.reset();
        startedGraph.reset();
    }

    std::shared_ptr<AudioGraph> currentGraph() const {
        const std::lock_guard<std::mutex> lock(stateMutex);
        return graph;
    }

    Result<void> setGraph(RealTimeGraphRenderer& self, const TSAny& value) {
        if (audioEngine && audioEngine->getIsRunning()) {
            return Error("Cannot set the audio graph while the engine is running.");
        }
        // A graph that cannot start is refused now rather than at "start".
        const Result<std::shared_ptr<AudioGraph>> created = self.createStartedGraph(value);
        if (created.isError()) {
            return created.error();
        }
        if (!created.value()) {
            return Error("Could not create audio graph.");
        }
        static_cast<void>(created.value()->stop());
        // A run that ended by itself left the old graph started: it stops before it goes.
        if (audioEngine) {
            static_cast<void>(audioEngine->stop());
        }
        std::shared_ptr<AudioGraph> replaced;
        {
            const std::lock_guard<std::mutex> lock(stateMutex);
            replaced = std::exchange(graph, created.value());
        }
        // A listener's facade call, a data connection or a start made meanwhile on another thread
        // may still be inside the old one: it goes when the last of them lets go.
        ObjectRetirement::retire(std::move(replaced));
        return Result<void>();
    }

    Result<void> start(const std::string& streamName) {
        std::shared_ptr<AudioGraph> runGraph;
        StreamParameters parameters;
        {
            const std::lock_guard<std::mutex> lock(stateMutex);
            runGraph = graph;
            parameters = defaultStreamParameters;
        }
        if (!runGraph) {
            return Error("[RealTimeGraphRenderer] No audio graph is set.");
        }
        audioEngine->setStreamName(streamName);
        const Result<void> started = audioEngine->start(*runGraph, parameters);
        if (started.isSuccess()) {
            // The audio engine runs it until its next start, even if "graph" is replaced meanwhile.
            const std::lock_guard<std::mutex> lock(stateMutex);
            startedGraph = std::move(runGraph);
        }
        return started;
    }

    void setDefaultStreamParameters(const TSAnyMap& map) {
        const std::lock_guard<std::mutex> lock(stateMutex);
        defaultStreamParameters.fromMap(map);
    }

    Result<TSAny> outputDevices() {
        const Result<std::vector<SystemAudioDevice>> listed = audioEngine->getOutputDevices();
        if (listed.isError()) {
            return listed.error();
        }
        const std::optional<SystemAudioDevice> primary = audioEngine->getCurrentOutputDevice();
        const std::vector<SystemAudioDevice> secondaries = audioEngine->getSecondaryOutputs();
        TSAnyVector maps;
        for (const SystemAudioDevice& device : listed.value()) {
            TSAnyMap map = device.toMap();
            map.set("isUsedAsPrimaryOutput", TSAny(primary.has_value() && primary->id == device.id));
            bool secondary = false;
            for (const SystemAudioDevice& used : secondaries) {
                secondary = secondary || used.id == device.id;
            }
            map.set("isUsedAsSecondaryOutput", TSAny(secondary));
            maps.push_back(TSAny(map));
        }
        return makeSuccessResult<TSAny>(TSAny(maps));
    }

    Result<TSAny> addSecondaryOutput(const TSAnyMap& params) {
        SecondaryOutputConfig config;
        const Result<TSAnyMap> device = mapParameter(params, "device", "addSecondaryOutput");
        if (device.isError()) {
            return device.error();
        }
        try {
            config.device = SystemAudioDevice::fromMap(device.value());
        } catch (const std::invalid_argument& refused) {  // a device number that is not finite
            return Error(refused.what());
        }
        const Result<unsigned int> channels = finiteNumberParameter<unsigned int>(params, "numberOfChannels", "addSecondaryOutput");
        if (channels.isError()) {
            return channels.error();
        }
        config.numberOfChannels = channels.value();
        const Result<unsigned int> id = audioEngine->addSecondaryOutput(config);
        if (id.isError()) {
            return id.error();
        }
        return makeSuccessResult<TSAny>(TSAny(id.value()));
    }

    Result<TSAny> removeSecondaryOutput(const TSAnyMap& params) {
        const Result<unsigned int> id = finiteNumberParameter<unsigned int>(params, "id", "removeSecondaryOutput");
        if (id.isError()) {
            return id.error();
        }
        return audioEngine->removeSecondaryOutput(id.value()).toAny();
    }

    // Declared in the order they are built; destroyed by ~Impl in the order it states.
    DeferredControl control;
    std::unique_ptr<AudioEngine> audioEngine;
    // Values and actions may come from several threads at once: held only to copy or swap these.
    mutable std::mutex stateMutex;
    std::shared_ptr<AudioGraph> graph;
    // The graph of the last successful start, which the audio engine may run until it stops.
    std::shared_ptr<AudioGraph> startedGraph;
    StreamParameters defaultStreamParameters;
};

RealTimeGraphRenderer::RealTimeGraphRenderer(const std::string& objectID, const TSAnyMap& configuration)
    : Engine(objectID), impl(std::make_unique<Impl>()) {
    Logger::info("[RealTimeGraphRenderer] Initializing...");
    for (const auto& [key, value] : configuration) {
        const Result<void> applied = setValue(key, value);
        // An engine whose graph cannot start would only ever play silence.
        if (applied.isError() && key == "graph") {
            throw ConfigurationError(applied.error().message);
        }
    }
    impl->audioEngine = std::make_unique<AudioEngine>(AudioAPI::Wasapi, impl->defaultStreamParameters);

    const auto registerHandler = [this](const char* name, const char* text, TSAnyMap parameters,
                                        Result<TSAny> (Impl::*handler)(const TSAnyMap&)) {
        registerAction(name, TSAnyMap{{key::description, TSAny(text)},
                                      {key::parameters, TSAny(parameters)},
                                      {key::handler, TSAny(TSAny::ActionHandler([this, handler](const TSAnyMap& params) {
                                           return (impl.get()->*handler)(params);
                                       }))}});
    };
    registerHandler("addSecondaryOutput", "Add a secondary output to the RealTimeGraphRenderer.",
                    TSAnyMap{{"device", TSAny(parameterDescription("device", description::type::object,
                                                                   "The system audio device to add as secondary output."))},
                             {"numberOfChannels",
                              TSAny(parameterDescription("numberOfChannels", description::type::integer,
                                                         "The number of channels to use on the secondary output."))}},
                    &Impl::addSecondaryOutput);
    registerHandler("removeSecondaryOutput", "Remove a specific secondary output of the RealTimeGraphRenderer.",
                    TSAnyMap{{"id", TSAny(parameterDescription("id", description::type::integer,
                                                               "The ID of the system audio device to remove as "
                                                               "secondary output."))}},
                    &Impl::removeSecondaryOutput);
    registerAction("clearSecondaryOutputs",
                   TSAnyMap{{key::description, TSAny("Clear the secondary outputs of the RealTimeGraphRenderer.")},
                            {key::handler, TSAny(TSAny::ActionHandler([this](const TSAnyMap&) {
                                 impl->audioEngine->clearSecondaryOutputs();
                                 return makeSuccessResult<TSAny>(TSAny(true));
                             }))}});
}

RealTimeGraphRenderer::~RealTimeGraphRenderer() = default;

Result<void> RealTimeGraphRenderer::setValue(const std::string& key, const TSAny& value) {
    if (key == "graph") {
        return impl->setGraph(*this, value);
    }
    if (key == "defaultStreamParameters") {
        impl->setDefaultStreamParameters(TSAny::convert<TSAnyMap>(value));
        return Result<void>();
    }
    return Engine::setValue(key, value);
}

Result<TSAny> RealTimeGraphRenderer::getValue(const std::string& key) {
    if (key == "graph") {
        const std::shared_ptr<AudioGraph> graph = impl->currentGraph();
        if (!graph) {
            return Error("No audio graph is set.");
        }
        return graph->getValue("objectID");
    }
    if (key == "isRunning") {
        return makeSuccessResult<TSAny>(TSAny(impl->audioEngine->getIsRunning()));
    }
    if (key == "inputDevices") {
        const Result<std::vector<SystemAudioDevice>> listed = impl->audioEngine->getInputDevices();
        if (listed.isError()) {
            return listed.error();
        }
        return makeSuccessResult<TSAny>(TSAny(deviceMaps(listed.value())));
    }
    if (key == "outputDevices") {
        return impl->outputDevices();
    }
    if (key == "secondaryOutputs") {
        return makeSuccessResult<TSAny>(TSAny(deviceMaps(impl->audioEngine->getSecondaryOutputs())));
    }
    return Engine::getValue(key);
}

Result<TSAny> RealTimeGraphRenderer::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "start") {
        return start().toAny();
    }
    if (actionName == "stop") {
        return stop().toAny();
    }
    if (actionName == "getState") {
        const Result<TSAny> state = Engine::callAction(actionName, params);
        if (state.isError()) {
            return state;
        }
        TSAnyMap stateMap = TSAny::convert<TSAnyMap>(state.value());
        TSAny graphState;
        if (const std::shared_ptr<AudioGraph> graph = impl->currentGraph()) {
            const Result<TSAny> answered = graph->callAction("getState", TSAnyMap());
            if (answered.isSuccess()) {
                graphState = answered.value();
            }
        }
        stateMap.set("graph", graphState);
        return makeSuccessResult<TSAny>(TSAny(stateMap));
    }
    return Engine::callAction(actionName, params);
}

// Inside an emission (a listener on this engine's own stream thread among others) both are put
// off: a stream cannot be opened or closed from a callback of the audio server.
Result<void> RealTimeGraphRenderer::start() {
    return impl->control.run("[RealTimeGraphRenderer] start",
                             [this]() -> Result<void> { return impl->start(streamNameFor(getObjectID())); });
}

Result<void> RealTimeGraphRenderer::stop() {
    return impl->control.run("[RealTimeGraphRenderer] stop", [this] { return impl->audioEngine->stop(); });
}

} // namespace tessaron
