/*
 * Gives AudioGraph's public methods by forwarding each one to the Impl object, which holds the
 * structure, the locks and the running state. The constructor creates the Impl and then builds it
 * from the configuration, and the destructor stops a graph that is still running. callAction
 * matches action names against the graph's own actions, sends them to Impl handlers, and passes
 * every other name to TessaronObject. The action handlers look nodes up while holding
 * structureMutex and do the slow work, such as asking nodes for their state or taking listeners
 * off, after releasing it.
 */
#include "tessaron/graph/AudioGraphImpl.h"

#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/graph/AudioNode.h"
#include "tessaron/graph/AudioProcessorNode.h"
#include "tessaron/graph/AudioSinkNode.h"
#include "tessaron/graph/AudioSourceNode.h"

// AudioGraph's object face: construction, the public operations and the graph's actions. The
// structure lives in AudioGraphStructure.cpp, running in AudioGraphRunning.cpp.

namespace tessaron {

// ---- The graph's actions ------------------------------------------------------------------------

// A walk of the structure: the members' holders and the connection lists are copied under the
// lock, the members asked for their state outside it, so a node removed meanwhile lives until the
// walk lets go of it. The values are written from that copy unless a newer one was written
// meanwhile, so that they never go back to an older structure.
Result<TSAny> AudioGraph::Impl::getState(const TSAnyMap& params) {
    std::vector<std::shared_ptr<Node>> members;
    TSAnyVector connectionList;
    TSAnyVector dataConnectionList;
    std::uint64_t version = 0;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        members = nodes;
        connectionList = getAudioConnectionsConfig();
        dataConnectionList = getConnectionsConfig();
        // The version is read with the same copy, so the write below can tell whether another walk
        // has already written a newer structure.
        version = structureVersion;
        // An addition after this copy marks the value stale again.
        dataConnectionsValueStale = false;
    }
    TSAnyVector states;
    states.reserve(members.size());
    for (const std::shared_ptr<Node>& node : members) {
        // structureMutex is not held here, because a node's action must never run under it; the
        // copied holders keep each node alive for the call.
        const Result<TSAny> state = node->callAction("getState", TSAnyMap());
        if (state.isError()) {
            Logger::error("[AudioGraph] Could not get state for node: " + logSafe(node->getObjectID()));
            dataConnectionsValueStale = true;  // nothing was written from the copy
            return Error(state.error().message);
        }
        states.push_back(state.value());
    }
    // Lets go of the copied holders before valuesMutex is taken, so a node removed during the walk
    // is destroyed outside that lock.
    members.clear();
    const std::lock_guard<std::mutex> values(valuesMutex);
    // The test is >= so that walks of the same structure both write. For example, a walk at
    // version 5 that finishes after one at version 6 writes nothing, while two walks at version 6
    // both write the same values.
    if (version >= nodesValueVersion) {
        self.setConfigurationValue("nodes", TSAny(std::move(states)));
        self.setConfigurationValue("connections", TSAny(std::move(connectionList)));
        nodesValueVersion = version;
    }
    // Kept apart from nodesValueVersion because refreshDataConnectionsValue can move the data
    // connections' version forward on its own.
    if (version >= dataConnectionsValueVersion) {
        self.setConfigurationValue("dataConnections", TSAny(std::move(dataConnectionList)));
        dataConnectionsValueVersion = version;
    }
    // valuesMutex is still held, so the state the base action answers is built from the values
    // just written and not from a mix of two walks.
    return self.TessaronObject::callAction("getState", params);
}

Result<TSAny> AudioGraph::Impl::getConfiguration(const TSAnyMap& params) {
    const std::lock_guard<std::mutex> values(valuesMutex);
    // Runs under valuesMutex, so data connections added since the last write show up in the
    // configuration without going back to older values.
    refreshDataConnectionsValue();
    return self.TessaronObject::callAction("getConfiguration", params);
}

Result<TSAny> AudioGraph::Impl::removeNodeByID(const TSAnyMap& params) {
    const Result<std::string> idRead = textParameter(params, "id", "removeNode");
    if (idRead.isError()) {
        return idRead.error();
    }
    const std::string& id = idRead.value();
    Removal removal;
    Result<void> detached;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        // The pointer points into the nodes vector and is valid only while the lock is held, so
        // the node is detached inside this same block.
        const std::shared_ptr<Node>* node = findHolderByID(id);
        if (node == nullptr) {
            return Error("Could not find audio node with ID: " + id);
        }
        // detachNode collects into removal the listeners and the holder that must be released
        // later; the structure edit itself is whole when the lock is released.
        detached = detachNode(**node, removal);
    }
    // Runs after the lock is released, because taking a listener off may wait for a delivery on
    // another thread, and freeing a node must not happen under structureMutex.
    removal.finish();
    return detached.toAny();
}

Result<TSAny> AudioGraph::Impl::disconnectByIDs(const TSAnyMap& params) {
    const Result<std::string> sourceRead = textParameter(params, "sourceNode", "disconnect");
    if (sourceRead.isError()) {
        return sourceRead.error();
    }
    const Result<std::string> destinationRead = textParameter(params, "destinationNode", "disconnect");
    if (destinationRead.isError()) {
        return destinationRead.error();
    }
    const std::string& sourceID = sourceRead.value();
    const std::string& destinationID = destinationRead.value();
    // Unlike connect, both bus indexes must be present here; a missing or non-finite one is
    // answered as an error that names it.
    const Result<unsigned int> sourceBusIndex =
        finiteNumberParameter<unsigned int>(params, "sourceBusIndex", "disconnect");
    if (sourceBusIndex.isError()) {
        return sourceBusIndex.error();
    }
    const Result<unsigned int> destinationBusIndex =
        finiteNumberParameter<unsigned int>(params, "destinationBusIndex", "disconnect");
    if (destinationBusIndex.isError()) {
        return destinationBusIndex.error();
    }
    const AudioNode* source = nullptr;
    const AudioNode* destination = nullptr;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        // Both nodes are looked up before anything is decided, so the error can name each ID that
        // found no node.
        source = findAudioNodeByID(sourceID);
        destination = findAudioNodeByID(destinationID);
        if (source != nullptr && destination != nullptr) {
            // The disconnection runs under the same lock as the lookups, so neither node can be
            // removed in between.
            return disconnectNodes(*source, sourceBusIndex.value(), *destination, destinationBusIndex.value()).toAny();
        }
    }
    // Reached only when a lookup found nothing; the pointers are used only for their null test
    // once the lock is released.
    return missingNodeError(sourceID, source, destinationID, destination);
}

// ---- AudioGraph -------------------------------------------------------------------------------------

AudioGraph::AudioGraph(const std::string& id, const TSAnyMap& configuration)
    : TessaronObject("graph"), impl(std::make_unique<Impl>(*this)) {
    // Runs only after impl exists, because Impl keeps a reference to this object. An exception
    // thrown here leaves no graph.
    impl->construct(id, configuration);
}

namespace {
// Builds the map that the ID-and-configuration constructor reads, so the size-only constructors
// follow the same checks.
TSAnyMap sizeConfiguration(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames, unsigned int sampleRate,
                           unsigned int bufferSize) {
    TSAnyMap configuration;
    configuration.set("maxNumberOfChannels", TSAny(maxNumberOfChannels));
    configuration.set("maxNumberOfFrames", TSAny(maxNumberOfFrames));
    configuration.set("sampleRate", TSAny(sampleRate));
    configuration.set("bufferSize", TSAny(bufferSize));
    return configuration;
}
} // namespace

// Uses the empty ID. A sampleRate of 0 installs no own-rate stage.
AudioGraph::AudioGraph(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames, unsigned int sampleRate,
                       unsigned int bufferSize)
    : AudioGraph(std::string(), sizeConfiguration(maxNumberOfChannels, maxNumberOfFrames, sampleRate, bufferSize)) {}

AudioGraph::AudioGraph() : AudioGraph(2, 48000, 0, 512) {}

AudioGraph::~AudioGraph() {
    Logger::debug("[AudioGraph] destructor");
    // The result of stop is discarded because a destructor has no way to report it.
    if (impl->running.load()) {
        static_cast<void>(stop());
    }
}

// Dereferences without a check; construct sets both of the graph's own nodes before any caller can
// reach them.
AudioGraphInputNode& AudioGraph::getInputNode() const { return *impl->inputNode; }
AudioGraphOutputNode& AudioGraph::getOutputNode() const { return *impl->outputNode; }

Result<void> AudioGraph::addNode(Node& node, bool takeOwnership) { return impl->addNode(node, takeOwnership); }
Result<std::string> AudioGraph::addNode(const TSAnyMap& nodeConfiguration) { return impl->addNode(nodeConfiguration); }
Result<void> AudioGraph::removeNode(Node& node) { return impl->removeNode(node); }
std::vector<AudioNode*> AudioGraph::getNodes() const { return impl->getAudioNodes(); }
std::vector<std::shared_ptr<AudioNode>> AudioGraph::getNodeHolders() const { return impl->getAudioNodeHolders(); }
Node* AudioGraph::getNodeByID(const std::string& objectID) const { return impl->getNodeByID(objectID); }
AudioNode* AudioGraph::getAudioNodeByID(const std::string& objectID) const { return impl->getAudioNodeByID(objectID); }

Result<void> AudioGraph::connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                                 const AudioNode& destinationNode, std::optional<unsigned int> destinationBusIndex) {
    return impl->connect(sourceNode, sourceBusIndex, destinationNode, destinationBusIndex);
}
Result<void> AudioGraph::connect(const TSAnyMap& connectionConfiguration) { return impl->connect(connectionConfiguration); }
bool AudioGraph::connect(const AudioSourceNode& sourceNode, const AudioProcessorNode& destinationNode) {
    // Absent bus indexes take the lowest free bus on each side; only success or failure is kept
    // from the Result.
    return impl->connect(sourceNode, std::nullopt, destinationNode, std::nullopt).isSuccess();
}
bool AudioGraph::connect(const AudioSourceNode& sourceNode, const AudioSinkNode& destinationNode) {
    return impl->connect(sourceNode, std::nullopt, destinationNode, std::nullopt).isSuccess();
}
bool AudioGraph::connect(const AudioProcessorNode& sourceNode, const AudioProcessorNode& destinationNode) {
    return impl->connect(sourceNode, std::nullopt, destinationNode, std::nullopt).isSuccess();
}
bool AudioGraph::connect(const AudioProcessorNode& sourceNode, const AudioSinkNode& destinationNode) {
    return impl->connect(sourceNode, std::nullopt, destinationNode, std::nullopt).isSuccess();
}
Result<void> AudioGraph::disconnect(const AudioNode& sourceNode, unsigned int sourceBusIndex,
                                    const AudioNode& destinationNode, unsigned int destinationBusIndex) {
    return impl->disconnect(sourceNode, sourceBusIndex, destinationNode, destinationBusIndex);
}

Result<std::string> AudioGraph::addConnection(const std::string& sourceNodeID, const std::string& destinationNodeID,
                                              const std::string& eventName, const std::string& actionName) {
    return impl->addConnection(sourceNodeID, destinationNodeID, eventName, actionName);
}
Result<std::string> AudioGraph::addConnection(const TSAnyMap& connectionConfiguration) {
    return impl->addConnection(connectionConfiguration);
}
Result<void> AudioGraph::removeConnection(const std::string& connectionID) {
    return impl->removeConnection(connectionID);
}

Result<void> AudioGraph::setValue(const std::string& key, const TSAny& value) {
    // Calls the base class directly, so the graph adds no keys of its own.
    return TessaronObject::setValue(key, value);
}

Result<TSAny> AudioGraph::getValue(const std::string& key) { return TessaronObject::getValue(key); }

// A plain chain of name comparisons. For example, "getState" goes to Impl::getState, while a name
// that is not listed here, such as "getValue", reaches TessaronObject unchanged.
Result<TSAny> AudioGraph::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "getState") {
        return impl->getState(params);
    }
    if (actionName == "getConfiguration") {
        return impl->getConfiguration(params);
    }
    if (actionName == "addNode") {
        // On success the new node's object ID is answered as the action's value.
        return impl->addNode(params).toAny();
    }
    if (actionName == "removeNode") {
        return impl->removeNodeByID(params);
    }
    if (actionName == "connect") {
        return impl->connect(params).toAny();
    }
    if (actionName == "disconnect") {
        return impl->disconnectByIDs(params);
    }
    if (actionName == "addConnection") {
        return impl->addConnection(params).toAny();
    }
    if (actionName == "removeConnection") {
        // A missing or mistyped "id" is answered with that error, and removeConnection is not
        // called.
        const Result<std::string> id = textParameter(params, "id", "removeConnection");
        return id.isError() ? Result<TSAny>(id.error()) : impl->removeConnection(id.value()).toAny();
    }
    return TessaronObject::callAction(actionName, params);
}

Result<void> AudioGraph::start() { return impl->start(); }
Result<void> AudioGraph::stop() { return impl->stop(); }
bool AudioGraph::isRunning() const { return impl->running.load(); }
bool AudioGraph::isInputNodeConnected() const { return impl->isInputNodeConnected(); }
bool AudioGraph::isOutputNodeConnected() const { return impl->isOutputNodeConnected(); }
// A resampler exists exactly when an own sample rate is set.
bool AudioGraph::hasOwnSampleRate() const { return impl->resampler != nullptr; }

std::uint32_t AudioGraph::getMaxNumberOfBlockFrames(std::uint32_t sampleRate) const {
    // Without an own rate, the sampleRate argument is ignored; the default graph answers 48000 for
    // any rate.
    return impl->resampler ? impl->resampler->getMaxNumberOfDeviceFrames(sampleRate) : impl->maxNumberOfFrames;
}

void AudioGraph::setProcessingConfig(unsigned int sampleRate, unsigned int bufferSize) {
    impl->setProcessingConfig(sampleRate, bufferSize);
}

bool AudioGraph::process(AudioBusList& inBuses, AudioBusList& outBuses) { return impl->process(inBuses, outBuses); }

bool AudioGraph::processBuffer(AudioBuffer<float>* input, AudioBuffer<float>* output) {
    // Lists on the stack, over the caller's buffers: nothing allocates.
    AudioBusArray<1> oneInput;
    AudioBusArray<1> oneOutput;
    // Both buses are filled even for a null buffer, because only the list chosen below is passed
    // on.
    oneInput.buses[0].buffer = input;
    oneOutput.buses[0].buffer = output;
    AudioBusArray<0> noInput;
    AudioBusArray<0> noOutput;
    // A null buffer chooses the empty list, so that direction has no bus at all instead of a bus
    // with no buffer. For example, processBuffer(in, nullptr) passes one input bus and an empty
    // output list.
    AudioBusList& inBuses = input != nullptr ? static_cast<AudioBusList&>(oneInput) : noInput;
    AudioBusList& outBuses = output != nullptr ? static_cast<AudioBusList&>(oneOutput) : noOutput;
    return impl->process(inBuses, outBuses);
}

// Returns a reference into Impl; the thread that runs the blocks writes it, so read it only on
// that thread.
const std::string& AudioGraph::getLastRefusal() const { return impl->lastRefusal; }

// The reference stays tied to the Impl; it changes on the next start.
const std::vector<unsigned int>& AudioGraph::getNodeExecutionOrder() const { return impl->nodeExecutionOrder; }
const AudioBufferPool<float>* AudioGraph::getAudioBufferPool() const { return impl->audioBufferPool.get(); }

} // namespace tessaron
