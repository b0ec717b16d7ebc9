#include "tessaron/graph/AudioGraphImpl.h"

#include "tessaron/audio/AudioBusArray.h"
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

Result<TSAny> AudioGraph::Impl::getState(const TSAnyMap& params) {
    TSAnyVector states;
    states.reserve(nodes.size());
    for (Node* node : nodes) {
        const Result<TSAny> state = node->callAction("getState", TSAnyMap());
        if (state.isError()) {
            Logger::error("[AudioGraph] Could not get state for node: " + logSafe(node->getObjectID()));
            return Error(state.error().message);
        }
        states.push_back(state.value());
    }
    self.setConfigurationValue("nodes", TSAny(states));
    TSAnyVector connectionList;
    connectionList.reserve(connections.size());
    for (const AudioGraphNodeConnection& connection : connections) {
        TSAnyMap entry;
        entry.set("sourceNode", TSAny(getNode(connection.sourceNodeID)->getObjectID()));
        entry.set("sourceBusIndex", TSAny(static_cast<unsigned int>(connection.sourceBusIndex)));
        entry.set("destinationNode", TSAny(getNode(connection.destinationNodeID)->getObjectID()));
        entry.set("destinationBusIndex", TSAny(static_cast<unsigned int>(connection.destinationBusIndex)));
        connectionList.push_back(TSAny(entry));
    }
    self.setConfigurationValue("connections", TSAny(connectionList));
    self.setConfigurationValue("dataConnections", TSAny(getConnectionsConfig()));
    dataConnectionsValueStale = false;
    return self.TessaronObject::callAction("getState", params);
}

Result<TSAny> AudioGraph::Impl::removeNodeByID(const TSAnyMap& params) {
    const std::string id = params.get<std::string>("id");
    Node* node = getNodeByID(id);
    if (node == nullptr) {
        return Error("Could not find audio node with ID: " + id);
    }
    return removeNode(*node).toAny();
}

Result<TSAny> AudioGraph::Impl::disconnectByIDs(const TSAnyMap& params) {
    const std::string sourceID = params.get<std::string>("sourceNode");
    const std::string destinationID = params.get<std::string>("destinationNode");
    const Result<unsigned int> sourceBusIndex = finiteNumberParameter<unsigned int>(params, "sourceBusIndex");
    if (sourceBusIndex.isError()) {
        return sourceBusIndex.error();
    }
    const Result<unsigned int> destinationBusIndex = finiteNumberParameter<unsigned int>(params, "destinationBusIndex");
    if (destinationBusIndex.isError()) {
        return destinationBusIndex.error();
    }
    const AudioNode* source = getAudioNodeByID(sourceID);
    const AudioNode* destination = getAudioNodeByID(destinationID);
    if (source == nullptr || destination == nullptr) {
        return missingNodeError(sourceID, source, destinationID, destination);
    }
    return disconnect(*source, sourceBusIndex.value(), *destination, destinationBusIndex.value()).toAny();
}

// ---- AudioGraph -------------------------------------------------------------------------------------

AudioGraph::AudioGraph(const std::string& id, const TSAnyMap& configuration)
    : TessaronObject("graph"), impl(std::make_unique<Impl>(*this)) {
    impl->construct(id, configuration);
}

namespace {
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

AudioGraph::AudioGraph(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames, unsigned int sampleRate,
                       unsigned int bufferSize)
    : AudioGraph(std::string(), sizeConfiguration(maxNumberOfChannels, maxNumberOfFrames, sampleRate, bufferSize)) {}

AudioGraph::AudioGraph() : AudioGraph(2, 48000, 0, 512) {}

AudioGraph::~AudioGraph() {
    Logger::debug("[AudioGraph] destructor");
    if (impl->running) {
        static_cast<void>(stop());
    }
}

AudioGraphInputNode& AudioGraph::getInputNode() const { return *impl->inputNode; }
AudioGraphOutputNode& AudioGraph::getOutputNode() const { return *impl->outputNode; }

Result<void> AudioGraph::addNode(Node& node, bool takeOwnership) { return impl->addNode(node, takeOwnership); }
Result<std::string> AudioGraph::addNode(const TSAnyMap& nodeConfiguration) { return impl->addNode(nodeConfiguration); }
Result<void> AudioGraph::removeNode(Node& node) { return impl->removeNode(node); }
const std::vector<AudioNode*>& AudioGraph::getNodes() const { return impl->audioNodes; }
Node* AudioGraph::getNodeByID(const std::string& objectID) const { return impl->getNodeByID(objectID); }
AudioNode* AudioGraph::getAudioNodeByID(const std::string& objectID) const { return impl->getAudioNodeByID(objectID); }

Result<void> AudioGraph::connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                                 const AudioNode& destinationNode, std::optional<unsigned int> destinationBusIndex) {
    return impl->connect(sourceNode, sourceBusIndex, destinationNode, destinationBusIndex);
}
Result<void> AudioGraph::connect(const TSAnyMap& connectionConfiguration) { return impl->connect(connectionConfiguration); }
bool AudioGraph::connect(const AudioSourceNode& sourceNode, const AudioProcessorNode& destinationNode) {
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
    return TessaronObject::setValue(key, value);
}

Result<TSAny> AudioGraph::getValue(const std::string& key) { return TessaronObject::getValue(key); }

Result<TSAny> AudioGraph::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "getState") {
        return impl->getState(params);
    }
    if (actionName == "getConfiguration") {
        impl->refreshDataConnectionsValue();
    }
    if (actionName == "addNode") {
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
        return impl->removeConnection(params.get<std::string>("id")).toAny();
    }
    return TessaronObject::callAction(actionName, params);
}

Result<void> AudioGraph::start() { return impl->start(); }
Result<void> AudioGraph::stop() { return impl->stop(); }
bool AudioGraph::isRunning() const { return impl->running; }
bool AudioGraph::isInputNodeConnected() const { return impl->isInputNodeConnected(); }
bool AudioGraph::isOutputNodeConnected() const { return impl->isOutputNodeConnected(); }
bool AudioGraph::hasOwnSampleRate() const { return impl->resampler != nullptr; }

std::uint32_t AudioGraph::getMaxNumberOfBlockFrames(std::uint32_t sampleRate) const {
    return impl->resampler ? impl->resampler->getMaxNumberOfDeviceFrames(sampleRate) : impl->maxNumberOfFrames;
}

void AudioGraph::setProcessingConfig(unsigned int sampleRate, unsigned int bufferSize) {
    // The stage may be in use on the audio thread while the graph runs.
    if (impl->running) {
        Logger::error("[AudioGraph] Could not change the processing configuration because the audio graph is running.");
        return;
    }
    if (sampleRate != 0 && (sampleRate < Impl::minOwnSampleRate || sampleRate > Impl::maxOwnSampleRate)) {
        Logger::error("[AudioGraph] Could not change the processing configuration: sampleRate must be between " +
                      std::to_string(Impl::minOwnSampleRate) + " and " + std::to_string(Impl::maxOwnSampleRate) +
                      ", got " + std::to_string(sampleRate) + ".");
        return;
    }
    if (sampleRate != 0 && (bufferSize < 1 || bufferSize > Impl::maxOwnRateBufferSize)) {
        Logger::error("[AudioGraph] Could not change the processing configuration: bufferSize must be between 1 and " +
                      std::to_string(Impl::maxOwnRateBufferSize) + ", got " + std::to_string(bufferSize) + ".");
        return;
    }
    impl->resampler.reset();
    if (sampleRate != 0) {
        impl->installResampler(sampleRate, bufferSize);
    }
}

bool AudioGraph::process(AudioBusList& inBuses, AudioBusList& outBuses) { return impl->process(inBuses, outBuses); }

bool AudioGraph::processBuffer(AudioBuffer<float>* input, AudioBuffer<float>* output) {
    // Lists on the stack, over the caller's buffers: nothing allocates.
    AudioBusArray<1> oneInput;
    AudioBusArray<1> oneOutput;
    oneInput.buses[0].buffer = input;
    oneOutput.buses[0].buffer = output;
    AudioBusArray<0> noInput;
    AudioBusArray<0> noOutput;
    AudioBusList& inBuses = input != nullptr ? static_cast<AudioBusList&>(oneInput) : noInput;
    AudioBusList& outBuses = output != nullptr ? static_cast<AudioBusList&>(oneOutput) : noOutput;
    return impl->process(inBuses, outBuses);
}

const std::vector<unsigned int>& AudioGraph::getNodeExecutionOrder() const { return impl->nodeExecutionOrder; }
const AudioBufferPool<float>* AudioGraph::getAudioBufferPool() const { return impl->audioBufferPool.get(); }

} // namespace tessaron
