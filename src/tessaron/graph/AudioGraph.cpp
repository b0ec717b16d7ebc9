#include "tessaron/graph/AudioGraph.h"

#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/Uri.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphNodeConnection.h"
#include "tessaron/graph/AudioGraphNodeState.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/AudioGraphResampler.h"
#include "tessaron/graph/AudioNode.h"
#include "tessaron/graph/AudioProcessorNode.h"
#include "tessaron/graph/AudioSinkNode.h"
#include "tessaron/graph/AudioSourceNode.h"
#include "tessaron/graph/Graph.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <algorithm>
#include <any>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace tessaron {

namespace {

constexpr char inputNodeTypeID[] = "Tessaron.GraphInput";
constexpr char outputNodeTypeID[] = "Tessaron.GraphOutput";
// The graph's own nodes are the first two it adds, so their graph node IDs are fixed.
constexpr unsigned int inputGraphNodeID = 0;
constexpr unsigned int outputGraphNodeID = 1;

// Sizes that drive allocation are bounded, so that a configuration from a remote client cannot
// make the graph allocate gigabytes.
constexpr unsigned int maxBusCount = 64;
constexpr unsigned int maxChannelCount = 64;
constexpr unsigned int maxFrameCount = 192000;     // four seconds at 48 kHz
constexpr unsigned int maxOwnRateBufferSize = 48000; // one second at 48 kHz
constexpr std::uint64_t maxPoolBytes = 256ull * 1024 * 1024;

[[noreturn]] void failConfiguration(const std::string& message) {
    Logger::error("[AudioGraph] Could not configure audio graph: " + message);
    throw std::runtime_error(message);
}

void checkBound(const char* key, unsigned int value, unsigned int minimum, unsigned int maximum) {
    if (value < minimum || value > maximum) {
        failConfiguration(std::string("Configuration key '") + key + "' must be between " + std::to_string(minimum) +
                          " and " + std::to_string(maximum) + ", got " + std::to_string(value) + ".");
    }
}

// ---- Data-connection argument shaping --------------------------------------------------------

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

std::optional<TSAny> convertArgumentToType(const TSAny& value, const std::string& typeName) {
    try {
        if (typeName == description::type::boolean) {
            return TSAny(TSAny::convert<bool>(value));
        }
        if (typeName == description::type::integer) {
            return TSAny(TSAny::convert<int>(value));
        }
        if (typeName == description::type::floating) {
            return TSAny(TSAny::convert<float>(value));
        }
        if (typeName == description::type::string) {
            return TSAny(TSAny::convert<std::string>(value));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::nullopt;
}

// The parameter descriptions of the target's action; empty when it describes none.
TSAnyMap getActionParameters(TessaronObject& target, const std::string& actionName) {
    const Result<TSAny> actions = target.callAction("getActions", TSAnyMap());
    if (actions.isError()) {
        return TSAnyMap();
    }
    const TSAnyMap actionMap = TSAny::convert<TSAnyMap>(actions.value());
    const TSAny* actionDescription = actionMap.find(actionName);
    if (actionDescription == nullptr) {
        return TSAnyMap();
    }
    const TSAnyMap descriptionMap = TSAny::convert<TSAnyMap>(*actionDescription);
    if (const TSAny* parameters = descriptionMap.find(description::key::parameters)) {
        return TSAny::convert<TSAnyMap>(*parameters);
    }
    return TSAnyMap();
}

// Shapes the event's arguments after the parameter descriptions: a named argument is converted
// to its parameter's type where it can be; a required parameter without a named argument takes
// the first argument of its type, else the first that converts.
TSAnyMap convertActionArguments(const TSAnyMap& parameters, const TSAnyMap& arguments) {
    TSAnyMap result;
    for (const auto& [name, parameterValue] : parameters) {
        const TSAnyMap parameter = TSAny::convert<TSAnyMap>(parameterValue);
        const std::string typeName = parameter.get<std::string>(description::key::type);
        const bool isOptional = parameter.get<bool>(description::key::isOptional);
        if (const TSAny* argument = arguments.find(name)) {
            if (getArgumentTypeName(*argument) == typeName) {
                result.set(name, *argument);
            } else {
                result.set(name, convertArgumentToType(*argument, typeName).value_or(*argument));
            }
            continue;
        }
        if (isOptional) {
            continue;
        }
        bool filled = false;
        for (const auto& [argumentName, argument] : arguments) {
            if (getArgumentTypeName(argument) == typeName) {
                result.set(name, argument);
                filled = true;
                break;
            }
        }
        if (filled) {
            continue;
        }
        for (const auto& [argumentName, argument] : arguments) {
            if (std::optional<TSAny> converted = convertArgumentToType(argument, typeName)) {
                result.set(name, *converted);
                break;
            }
        }
    }
    return result;
}

// What one data connection's listener needs. The destination stays alive while the listener is
// registered: the graph takes the listener off before the node leaves it.
struct DataConnectionTarget {
    Node* destination;
    std::string eventName;
    std::string actionName;
};

// The connections being delivered on this thread, innermost last: a connection whose action
// leads back to its own event is not entered again (that would recurse without end).
thread_local std::vector<const DataConnectionTarget*> connectionsInDelivery;

void deliverDataConnection(const DataConnectionTarget& target, const std::string& emittedEvent, const TSAny& data) {
    if (std::find(connectionsInDelivery.begin(), connectionsInDelivery.end(), &target) != connectionsInDelivery.end()) {
        Logger::warning("[AudioGraph] Skipping data connection that re-entered itself: event '" + emittedEvent +
                        "' -> action '" + target.actionName + "'");
        return;
    }
    connectionsInDelivery.push_back(&target);
    struct Leave {
        ~Leave() { connectionsInDelivery.pop_back(); }
    } leave;
    // Nothing may escape into the emitting node, which may be running on the audio thread.
    try {
        if (Logger::isEnabled(LogLevel::Debug)) {
            Logger::debug("[AudioGraph] Data connection triggered: event '" + emittedEvent + "' -> action '" +
                          target.actionName + "'");
        }
        TSAnyMap arguments;
        if (data.type() == TSAnyType::Map) {
            arguments = TSAny::convert<TSAnyMap>(data);
        } else {
            arguments.set(description::key::data, data);
        }
        const TSAnyMap parameters = getActionParameters(*target.destination, target.actionName);
        const TSAnyMap typedArguments = convertActionArguments(parameters, arguments);
        const Result<TSAny> result = target.destination->callAction(target.actionName, typedArguments);
        if (result.isError()) {
            Logger::error("[AudioGraph] Could not call action on audio node. " + result.error().message);
        }
    } catch (const std::exception& exception) {
        Logger::error(std::string("[AudioGraph] Could not call action on audio node. ") + exception.what());
    } catch (...) {
        Logger::error("[AudioGraph] Could not call action on audio node. Unknown exception.");
    }
}

} // namespace

TSAnyMap AudioGraph::DataConnection::toConfig() const {
    TSAnyMap config;
    config.set("id", TSAny(id));
    config.set("source", TSAny(source));
    config.set("destination", TSAny(destination));
    return config;
}

// ---- Implementation ---------------------------------------------------------------------------

class AudioGraph::Impl {
public:
    explicit Impl(AudioGraph& self) : self(self) {}

    // Takes every data-connection listener off its source before any node is destroyed, so no
    // listener outlives the graph on a borrowed node (also when construction fails).
    ~Impl() {
        for (const DataConnection& connection : dataConnections) {
            if (hasNode(*connection.sourceNode)) {
                connection.sourceNode->removeEventListener(connection.listenerID);
            }
        }
        dataConnections.clear();
    }

    void construct(const std::string& id, const TSAnyMap& configuration);
    Result<void> configureGraph(const TSAnyMap& configuration);

    Result<void> addNode(Node& node, bool takeOwnership);
    Result<std::string> addNode(const TSAnyMap& nodeConfiguration);
    Result<void> removeNode(Node& node);
    bool hasNode(const Node& node) const { return nodeIDs.count(&node) != 0; }
    AudioNode* getNode(unsigned int graphNodeID) const;
    Node* getNodeByID(const std::string& objectID) const;
    AudioNode* getAudioNodeByID(const std::string& objectID) const;

    Result<void> connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                         const AudioNode& destinationNode, std::optional<unsigned int> destinationBusIndex);
    Result<void> connect(const TSAnyMap& connectionConfiguration);
    Result<void> disconnect(const AudioNode& sourceNode, unsigned int sourceBusIndex, const AudioNode& destinationNode,
                            unsigned int destinationBusIndex);
    Result<void> connectAudioBuses(unsigned int sourceID, unsigned int sourceBusIndex, unsigned int destinationID,
                                   unsigned int destinationBusIndex);
    Result<void> disconnectAudioBuses(unsigned int sourceID, unsigned int sourceBusIndex, unsigned int destinationID,
                                      unsigned int destinationBusIndex);
    std::optional<Error> checkBusEdit(const std::string& verb, unsigned int sourceID, unsigned int sourceBusIndex,
                                      unsigned int destinationID, unsigned int destinationBusIndex) const;

    Result<std::string> addConnection(const std::string& sourceNodeID, const std::string& destinationNodeID,
                                      const std::string& eventName, const std::string& actionName);
    Result<std::string> addConnection(const TSAnyMap& connectionConfiguration);
    Result<std::string> addConnectionByAddresses(const std::string& source, const std::string& destination);
    Result<void> removeConnection(const std::string& connectionID);
    TSAnyVector getConnectionsConfig() const;

    Result<TSAny> getState(const TSAnyMap& params);
    Result<TSAny> removeNodeByID(const TSAnyMap& params);
    Result<TSAny> disconnectByIDs(const TSAnyMap& params);

    // One audio node of a started graph, its role resolved once.
    struct RunningNode {
        AudioNode* node = nullptr;
        AudioSourceNode* source = nullptr;
        AudioProcessorNode* processor = nullptr;
        AudioSinkNode* sink = nullptr;
        AudioGraphNodeState* state = nullptr;
    };

    void installResampler(unsigned int sampleRate, unsigned int bufferSize);
    Result<void> start();
    Result<void> stop();
    bool isInputNodeConnected() { return !graph.getOutNodes(inputGraphNodeID).empty(); }
    bool isOutputNodeConnected() { return !graph.getInNodes(outputGraphNodeID).empty(); }
    void buildRunningTables();
    void resetNodeStates();
    std::vector<std::uint32_t> createNodeExecutionOrder();
    Result<void> setAudioFormatForAllNodes(AudioBusFormatList& callerInputFormats,
                                           AudioBusFormatList& callerOutputFormats);
    std::optional<std::uint32_t> chooseNextNode(const std::set<std::uint32_t>& unqueuedNodes) const;
    Result<void> setAudioFormatForNode(RunningNode& entry);
    bool fitsThePool() const;
    bool prepareBuffers(const AudioBusList& inBuses, const AudioBusList& outBuses);
    void returnAllAudioBuffers();
    void resetFormatCaches();
    enum class CallerCheck { Unchanged, Changed, Interleaved };
    static CallerCheck checkCallerBuses(const AudioBusList& buses, const AudioBusFormatList& cache);
    bool process(AudioBusList& inBuses, AudioBusList& outBuses);
    bool processInternal(AudioBusList& callerInBuses, AudioBusList& callerOutBuses);
    void executeNodes();

    AudioGraph& self;

    std::uint32_t maxNumberOfChannels = 2;
    std::uint32_t maxNumberOfFrames = 48000;
    std::unique_ptr<AudioGraphInputNode> inputNode;
    std::unique_ptr<AudioGraphOutputNode> outputNode;
    Graph graph;
    std::vector<AudioNode*> audioNodes;
    std::vector<Node*> nodes;
    std::vector<std::unique_ptr<Node>> ownedNodes;
    std::map<const Node*, std::uint32_t> nodeIDs;
    std::vector<AudioGraphNodeConnection> connections;
    std::vector<DataConnection> dataConnections;
    std::unique_ptr<AudioBufferPool<float>> audioBufferPool;
    bool running = false;
    std::vector<std::uint32_t> nodeExecutionOrder;
    std::map<std::uint32_t, std::unique_ptr<AudioGraphNodeState>> nodeStates;
    std::unique_ptr<AudioBusFormatVector> inputBusFormats;
    std::unique_ptr<AudioBusFormatVector> outputBusFormats;
    std::vector<std::uint32_t> processQueue;
    std::unique_ptr<AudioGraphResampler> resampler;

    // Built at start, read by every block: entry i is the node with graph node ID i (empty for
    // IDs of removed or non-audio nodes); the plan is the execution order with roles resolved.
    std::vector<RunningNode> runningNodes;
    std::vector<RunningNode> executionPlan;
    bool inputNodeConnected = false;
    bool outputNodeConnected = false;
    // True while the buffers of the cached formats are handed out.
    bool buffersReady = false;
    // What a direction without buses receives.
    AudioBusArray<0> noInputBuses;
    AudioBusArray<0> noOutputBuses;
    AudioBusFormatVector noFormats{0};
};

void AudioGraph::Impl::construct(const std::string& id, const TSAnyMap& configuration) {
    const unsigned int numberOfInputs = TSAnyMap::get<unsigned int>(configuration, "numberOfInputs", 1u);
    const unsigned int numberOfOutputs = TSAnyMap::get<unsigned int>(configuration, "numberOfOutputs", 1u);
    checkBound("numberOfInputs", numberOfInputs, 0, maxBusCount);
    checkBound("numberOfOutputs", numberOfOutputs, 0, maxBusCount);
    inputNode = std::make_unique<AudioGraphInputNode>(numberOfInputs);
    outputNode = std::make_unique<AudioGraphOutputNode>(numberOfOutputs);

    self.setObjectID(id);
    inputNode->setObjectID("inputNode");
    inputNode->setParentObject(&self);
    TessaronObjectStore::getInstance().addObject(inputNode.get());
    outputNode->setObjectID("outputNode");
    outputNode->setParentObject(&self);
    TessaronObjectStore::getInstance().addObject(outputNode.get());
    addNode(*inputNode, false);
    addNode(*outputNode, false);

    unsigned int sampleRate = 0;
    unsigned int bufferSize = 512;
    for (const auto& [key, value] : configuration) {
        if (key == "maxNumberOfChannels") {
            maxNumberOfChannels = TSAny::convert<unsigned int>(value);
        } else if (key == "maxNumberOfFrames") {
            maxNumberOfFrames = TSAny::convert<unsigned int>(value);
        } else if (key == "sampleRate") {
            sampleRate = TSAny::convert<unsigned int>(value);
        } else if (key == "bufferSize") {
            bufferSize = TSAny::convert<unsigned int>(value);
        } else if (key != "numberOfInputs" && key != "numberOfOutputs" && key != "nodes" && key != "connections" &&
                   key != "dataConnections") {
            Logger::error("[AudioGraph] Unknown configuration key: " + key);
        }
    }
    checkBound("maxNumberOfChannels", maxNumberOfChannels, 1, maxChannelCount);
    checkBound("maxNumberOfFrames", maxNumberOfFrames, 1, maxFrameCount);
    if (sampleRate != 0) {
        checkBound("bufferSize", bufferSize, 1, maxOwnRateBufferSize);
        installResampler(sampleRate, bufferSize);
    }

    const auto registerList = [this](const char* key, const char* text) {
        TSAnyMap description;
        description.set(description::key::name, TSAny(key));
        description.set(description::key::type, TSAny(description::type::array));
        description.set(description::key::description, TSAny(text));
        self.registerConfiguration(key, description);
    };
    registerList("nodes", "List of nodes in the audio graph.");
    registerList("connections", "List of audio connections between audio nodes in the audio graph.");
    registerList("dataConnections", "List of data connections between nodes in the audio graph.");

    const Result<void> configured = configureGraph(configuration);
    if (configured.isError()) {
        failConfiguration(configured.error().message);
    }
}

Result<void> AudioGraph::Impl::configureGraph(const TSAnyMap& configuration) {
    if (const TSAny* nodesValue = configuration.find("nodes")) {
        try {
            const TSAnyVector nodeList = TSAny::convert<TSAnyVector>(*nodesValue);
            for (const TSAny& element : nodeList) {
                const Result<std::string> added = addNode(TSAny::convert<TSAnyMap>(element));
                if (added.isError()) {
                    return Error("Could not add node to the audio graph: " + added.error().message);
                }
            }
        } catch (const std::bad_any_cast&) {
            return Error("Could not cast nodes field to array.");
        }
    }

    if (const TSAny* connectionsValue = configuration.find("connections")) {
        std::vector<TSAnyMap> connectionList;
        try {
            const TSAnyVector elements = TSAny::convert<TSAnyVector>(*connectionsValue);
            for (const TSAny& element : elements) {
                connectionList.push_back(TSAny::convert<TSAnyMap>(element));
            }
        } catch (const std::bad_any_cast&) {
            return Error("Could not cast connections field to array.");
        }
        for (const TSAnyMap& element : connectionList) {
            if (!element.hasKey("sourceNode")) {
                return Error("Connection does not contain a sourceNode field.");
            }
            if (!element.hasKey("destinationNode")) {
                return Error("Connection does not contain a destinationNode field.");
            }
            const std::string source = TSAny::convert<std::string>(element.at("sourceNode"));
            const std::string destination = TSAny::convert<std::string>(element.at("destinationNode"));
            const std::size_t sourceDot = source.find('.');
            if (sourceDot != std::string::npos) {
                // "node.event" -> "node.action": a data connection; one that cannot be made is skipped.
                const std::size_t destinationDot = destination.find('.');
                const std::string destinationNodeID =
                    destinationDot == std::string::npos ? destination : destination.substr(0, destinationDot);
                const std::string actionName =
                    destinationDot == std::string::npos ? destination : destination.substr(destinationDot + 1);
                static_cast<void>(addConnection(source.substr(0, sourceDot), destinationNodeID,
                                                source.substr(sourceDot + 1), actionName));
                continue;
            }
            const Result<void> connected = connect(element);
            if (connected.isError()) {
                return Error("Could not create connection: " + connected.error().message);
            }
        }
    }

    std::vector<TSAnyMap> dataConnectionList;
    if (const TSAny* dataConnectionsValue = configuration.find("dataConnections")) {
        try {
            const TSAnyVector elements = TSAny::convert<TSAnyVector>(*dataConnectionsValue);
            for (const TSAny& element : elements) {
                dataConnectionList.push_back(TSAny::convert<TSAnyMap>(element));
            }
        } catch (const std::bad_any_cast&) {
            return Error("Could not cast dataConnections field to array.");
        }
    }
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioGraphFactory] Creating " + std::to_string(dataConnectionList.size()) + " data connections");
    }
    for (const TSAnyMap& element : dataConnectionList) {
        if (element.hasKey("source") && element.hasKey("destination") && Logger::isEnabled(LogLevel::Debug)) {
            Logger::debug("[AudioGraphFactory] Processing data connection: " +
                          TSAny::convert<std::string>(element.at("source")) + " -> " +
                          TSAny::convert<std::string>(element.at("destination")));
        }
        const Result<std::string> added = addConnection(element);
        if (added.isError()) {
            return Error("Could not create data connection: " + added.error().message);
        }
    }
    return Result<void>();
}

// ---- Nodes --------------------------------------------------------------------------------------

Result<void> AudioGraph::Impl::addNode(Node& node, bool takeOwnership) {
    if (running) {
        return Error("Could not add node because the audio graph is running.");
    }
    if (hasNode(node)) {
        return Error("Could not add node because the node is already added to the audio graph.");
    }
    const unsigned int graphNodeID = graph.addNode();
    nodes.push_back(&node);
    if (takeOwnership) {
        ownedNodes.emplace_back(&node);
    }
    nodeIDs[&node] = graphNodeID;
    if (auto* audioNode = dynamic_cast<AudioNode*>(&node)) {
        audioNodes.push_back(audioNode);
    }
    return Result<void>();
}

Result<std::string> AudioGraph::Impl::addNode(const TSAnyMap& nodeConfiguration) {
    // Before anything is created: a node refused here would otherwise be left in the object store.
    if (running) {
        return Error("Could not add node because the audio graph is running.");
    }
    const std::string type = nodeConfiguration.get<std::string>("type");
    if (type == inputNodeTypeID) {
        return makeSuccessResult<std::string>(inputNode->getObjectID());
    }
    if (type == outputNodeTypeID) {
        return makeSuccessResult<std::string>(outputNode->getObjectID());
    }
    const Result<TessaronObject*> created = TessaronObjectFactory::createNode(nodeConfiguration, &self);
    if (created.isError()) {
        return Error("Could not create node: " + created.error().message);
    }
    std::unique_ptr<TessaronObject> object(created.value());
    Node* node = dynamic_cast<Node*>(object.get());
    if (node == nullptr) {
        return Error("Could not create audio node from parameters.");
    }
    const Result<void> added = addNode(*node, true);
    if (added.isError()) {
        return Error("Could not add node to audio graph: " + added.error().message);
    }
    static_cast<void>(object.release()); // now in ownedNodes
    return makeSuccessResult<std::string>(node->getObjectID());
}

Result<void> AudioGraph::Impl::removeNode(Node& node) {
    if (running) {
        return Error("Could not remove node because the audio graph is running.");
    }
    if (&node == inputNode.get()) {
        return Error("Could not remove input node from audio graph.");
    }
    if (&node == outputNode.get()) {
        return Error("Could not remove output node from audio graph.");
    }
    const auto found = nodeIDs.find(&node);
    if (found == nodeIDs.end()) {
        return Error("Could not remove node because the node is not added to the audio graph.");
    }
    const std::uint32_t graphNodeID = found->second;
    if (!graph.removeNode(graphNodeID)) {
        return Error("Could not remove node because of an internal error.");
    }
    std::erase_if(connections, [graphNodeID](const AudioGraphNodeConnection& connection) {
        return connection.sourceNodeID == graphNodeID || connection.destinationNodeID == graphNodeID;
    });
    std::vector<std::string> dataConnectionIDs;
    for (const DataConnection& connection : dataConnections) {
        if (connection.sourceNode == &node || connection.destinationNode == &node) {
            dataConnectionIDs.push_back(connection.id);
        }
    }
    for (const std::string& connectionID : dataConnectionIDs) {
        static_cast<void>(removeConnection(connectionID));
    }
    std::erase(audioNodes, dynamic_cast<AudioNode*>(&node));
    std::erase(nodes, &node);
    nodeIDs.erase(found);
    const auto owned =
        std::find_if(ownedNodes.begin(), ownedNodes.end(), [&node](const auto& entry) { return entry.get() == &node; });
    if (owned != ownedNodes.end()) {
        Logger::debug("[AudioGraph] Removing owned node");
        ownedNodes.erase(owned);
    }
    return Result<void>();
}

AudioNode* AudioGraph::Impl::getNode(unsigned int graphNodeID) const {
    for (AudioNode* node : audioNodes) {
        if (nodeIDs.at(node) == graphNodeID) {
            return node;
        }
    }
    return nullptr;
}

Node* AudioGraph::Impl::getNodeByID(const std::string& objectID) const {
    for (Node* node : nodes) {
        if (node->getObjectID() == objectID) {
            return node;
        }
    }
    return nullptr;
}

AudioNode* AudioGraph::Impl::getAudioNodeByID(const std::string& objectID) const {
    for (AudioNode* node : audioNodes) {
        if (node->getObjectID() == objectID) {
            return node;
        }
    }
    return nullptr;
}

// ---- Audio connections ----------------------------------------------------------------------------

Result<void> AudioGraph::Impl::connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                                       const AudioNode& destinationNode,
                                       std::optional<unsigned int> destinationBusIndex) {
    const auto source = nodeIDs.find(&sourceNode);
    if (source == nodeIDs.end()) {
        return Error("Could not connect node because the source node is not added to the graph.");
    }
    const auto destination = nodeIDs.find(&destinationNode);
    if (destination == nodeIDs.end()) {
        return Error("Could not connect node because the destination node is not added to the graph.");
    }
    const std::uint32_t sourceID = source->second;
    const std::uint32_t destinationID = destination->second;
    if (!sourceBusIndex) {
        const unsigned int outputs = sourceNode.getNumberOfOutputs();
        if (outputs == 0) {
            return Error("Could not connect node because the source node has no output buses.");
        }
        for (unsigned int bus = 0; bus < outputs && !sourceBusIndex; ++bus) {
            const bool used = std::any_of(connections.begin(), connections.end(), [&](const auto& connection) {
                return connection.sourceNodeID == sourceID && connection.sourceBusIndex == bus;
            });
            if (!used) {
                sourceBusIndex = bus;
            }
        }
        if (!sourceBusIndex) {
            return Error("Could not connect node because the source node has no available output buses.");
        }
    }
    if (!destinationBusIndex) {
        const unsigned int inputs = destinationNode.getNumberOfInputs();
        if (inputs == 0) {
            return Error("Could not connect node because the destination node has no input buses.");
        }
        for (unsigned int bus = 0; bus < inputs && !destinationBusIndex; ++bus) {
            const bool used = std::any_of(connections.begin(), connections.end(), [&](const auto& connection) {
                return connection.destinationNodeID == destinationID && connection.destinationBusIndex == bus;
            });
            if (!used) {
                destinationBusIndex = bus;
            }
        }
        if (!destinationBusIndex) {
            return Error("Could not connect node because the destination node has no available input buses.");
        }
    }
    return connectAudioBuses(sourceID, *sourceBusIndex, destinationID, *destinationBusIndex);
}

Result<void> AudioGraph::Impl::connect(const TSAnyMap& connectionConfiguration) {
    const std::string sourceID = connectionConfiguration.get<std::string>("sourceNode");
    const std::string destinationID = connectionConfiguration.get<std::string>("destinationNode");
    std::optional<unsigned int> sourceBusIndex;
    std::optional<unsigned int> destinationBusIndex;
    if (connectionConfiguration.hasKey("sourceBusIndex")) {
        sourceBusIndex = connectionConfiguration.get<unsigned int>("sourceBusIndex");
    }
    if (connectionConfiguration.hasKey("destinationBusIndex")) {
        destinationBusIndex = connectionConfiguration.get<unsigned int>("destinationBusIndex");
    }
    const AudioNode* source = getAudioNodeByID(sourceID);
    const AudioNode* destination = getAudioNodeByID(destinationID);
    if (source == nullptr || destination == nullptr) {
        return Error("Could not find source or destination node.");
    }
    return connect(*source, sourceBusIndex, *destination, destinationBusIndex);
}

// The tests shared by connecting and disconnecting, in their order; verb is "connect" or "disconnect".
std::optional<Error> AudioGraph::Impl::checkBusEdit(const std::string& verb, unsigned int sourceID,
                                                    unsigned int sourceBusIndex, unsigned int destinationID,
                                                    unsigned int destinationBusIndex) const {
    const std::string refusal = "Could not " + verb + " node because the ";
    if (running) {
        return Error(refusal + "audio graph is started.");
    }
    const AudioNode* source = getNode(sourceID);
    if (source == nullptr) {
        return Error(refusal + "source node does not exist.");
    }
    const AudioNode* destination = getNode(destinationID);
    if (destination == nullptr) {
        return Error(refusal + "destination node does not exist.");
    }
    if (sourceBusIndex >= source->getNumberOfOutputs()) {
        return Error(refusal + "source bus index is out of range.");
    }
    if (destinationBusIndex >= destination->getNumberOfInputs()) {
        return Error(refusal + "destination bus index is out of range.");
    }
    return std::nullopt;
}

Result<void> AudioGraph::Impl::connectAudioBuses(unsigned int sourceID, unsigned int sourceBusIndex,
                                                 unsigned int destinationID, unsigned int destinationBusIndex) {
    if (const std::optional<Error> refused =
            checkBusEdit("connect", sourceID, sourceBusIndex, destinationID, destinationBusIndex)) {
        return *refused;
    }
    // Another connection between the same two nodes keeps the edge after a refusal.
    const bool edgeExisted = graph.hasDirectedEdge(sourceID, destinationID);
    if (!graph.addEdge(sourceID, destinationID)) {
        return Error("Could not connect node due to an internal error.");
    }
    if (graph.isCyclic()) {
        if (!edgeExisted) {
            graph.removeEdge(sourceID, destinationID);
        }
        return Error("Could not connect node because the connection would make the audio graph cyclic.");
    }
    const bool destinationBusFed = std::any_of(connections.begin(), connections.end(), [&](const auto& connection) {
        return connection.destinationNodeID == destinationID && connection.destinationBusIndex == destinationBusIndex;
    });
    if (destinationBusFed) {
        if (!edgeExisted) {
            graph.removeEdge(sourceID, destinationID);
        }
        return Error("Could not connect node because the destination bus is already connected.");
    }
    AudioGraphNodeConnection connection;
    connection.sourceNodeID = sourceID;
    connection.destinationNodeID = destinationID;
    connection.sourceBusIndex = sourceBusIndex;
    connection.destinationBusIndex = destinationBusIndex;
    connections.push_back(connection);
    return Result<void>();
}

Result<void> AudioGraph::Impl::disconnect(const AudioNode& sourceNode, unsigned int sourceBusIndex,
                                          const AudioNode& destinationNode, unsigned int destinationBusIndex) {
    const auto source = nodeIDs.find(&sourceNode);
    if (source == nodeIDs.end()) {
        return Error("Could not disconnect node because the source node is not added to the graph.");
    }
    const auto destination = nodeIDs.find(&destinationNode);
    if (destination == nodeIDs.end()) {
        return Error("Could not disconnect node because the destination node is not added to the graph.");
    }
    return disconnectAudioBuses(source->second, sourceBusIndex, destination->second, destinationBusIndex);
}

Result<void> AudioGraph::Impl::disconnectAudioBuses(unsigned int sourceID, unsigned int sourceBusIndex,
                                                    unsigned int destinationID, unsigned int destinationBusIndex) {
    if (const std::optional<Error> refused =
            checkBusEdit("disconnect", sourceID, sourceBusIndex, destinationID, destinationBusIndex)) {
        return *refused;
    }
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& connection) {
        return connection.sourceNodeID == sourceID && connection.sourceBusIndex == sourceBusIndex &&
               connection.destinationNodeID == destinationID && connection.destinationBusIndex == destinationBusIndex;
    });
    if (found == connections.end()) {
        return Error("Could not disconnect node because the specified connection does not exist.");
    }
    connections.erase(found);
    const bool stillJoined = std::any_of(connections.begin(), connections.end(), [&](const auto& connection) {
        return connection.sourceNodeID == sourceID && connection.destinationNodeID == destinationID;
    });
    if (!stillJoined) {
        graph.removeEdge(sourceID, destinationID);
    }
    return Result<void>();
}

// ---- Data connections -------------------------------------------------------------------------------

Result<std::string> AudioGraph::Impl::addConnection(const TSAnyMap& connectionConfiguration) {
    std::string source;
    std::string destination;
    try {
        source = connectionConfiguration.get<std::string>("source");
    } catch (...) {
        return Error("Could not read 'source' field from connection configuration");
    }
    try {
        destination = connectionConfiguration.get<std::string>("destination");
    } catch (...) {
        return Error("Could not read 'destination' field from connection configuration");
    }
    return addConnectionByAddresses(source, destination);
}

Result<std::string> AudioGraph::Impl::addConnectionByAddresses(const std::string& source,
                                                               const std::string& destination) {
    const std::string sourceNodeID = uri::getResource(source);
    const std::string sourceKind = uri::getPathSegment(source, 0);
    const std::string eventName = uri::getPathSegment(source, 1);
    const std::string destinationNodeID = uri::getResource(destination);
    const std::string destinationKind = uri::getPathSegment(destination, 0);
    const std::string actionName = uri::getPathSegment(destination, 1);
    if (sourceKind != "events" || destinationKind != "actions") {
        return Error("Source must be of type 'events' and destination of type 'actions'.");
    }
    return addConnection(sourceNodeID, destinationNodeID, eventName, actionName);
}

Result<std::string> AudioGraph::Impl::addConnection(const std::string& sourceNodeID,
                                                    const std::string& destinationNodeID,
                                                    const std::string& eventName, const std::string& actionName) {
    DataConnection connection;
    connection.source = sourceNodeID + "/events/" + eventName;
    connection.destination = destinationNodeID + "/actions/" + actionName;
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioGraph] Adding data connection: " + connection.source + " -> " + connection.destination);
    }
    for (const DataConnection& existing : dataConnections) {
        if (existing.source == connection.source && existing.destination == connection.destination) {
            return Error("A data connection with the same source and destination already exists.");
        }
    }
    connection.sourceNode = getNodeByID(sourceNodeID);
    if (connection.sourceNode == nullptr) {
        return Error("Could not find source node with ID: " + sourceNodeID);
    }
    connection.destinationNode = getNodeByID(destinationNodeID);
    if (connection.destinationNode == nullptr) {
        return Error("Could not find destination node with ID: " + destinationNodeID);
    }
    auto target = std::make_shared<const DataConnectionTarget>(
        DataConnectionTarget{connection.destinationNode, eventName, actionName});
    connection.listenerID = connection.sourceNode->addEventListener(
        eventName, [target](const std::string& emittedEvent, const TSAny& data) {
            deliverDataConnection(*target, emittedEvent, data);
        });
    connection.id = TessaronObjectStore::getInstance().generateConnectionID();
    dataConnections.push_back(connection);
    self.setConfigurationValue("dataConnections", TSAny(getConnectionsConfig()));
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioGraph] Data connection created with ID: " + connection.id);
    }
    return makeSuccessResult<std::string>(connection.id);
}

Result<void> AudioGraph::Impl::removeConnection(const std::string& connectionID) {
    const auto found = std::find_if(dataConnections.begin(), dataConnections.end(),
                                    [&](const DataConnection& connection) { return connection.id == connectionID; });
    if (found == dataConnections.end()) {
        return Error("Could not find connection with ID: " + connectionID);
    }
    if (hasNode(*found->sourceNode)) {
        found->sourceNode->removeEventListener(found->listenerID);
    }
    dataConnections.erase(found);
    return Result<void>();
}

TSAnyVector AudioGraph::Impl::getConnectionsConfig() const {
    TSAnyVector list;
    list.reserve(dataConnections.size());
    for (const DataConnection& connection : dataConnections) {
        list.push_back(TSAny(connection.toConfig()));
    }
    return list;
}

// ---- Start, stop and the execution order ----------------------------------------------------------

Result<void> AudioGraph::Impl::start() {
    Logger::debug("[AudioGraph] start");
    if (running) {
        return Error("Could not start audio graph because it is already running.");
    }
    const std::uint64_t poolBytes = std::uint64_t{connections.size()} * maxNumberOfChannels * maxNumberOfFrames *
                                    sizeof(float);
    if (poolBytes > maxPoolBytes) {
        return Error("Could not start audio graph because its buffers would take " +
                     std::to_string(poolBytes / (1024 * 1024)) + " MiB, more than 256 MiB.");
    }
    processQueue.reserve(nodeIDs.size());
    for (AudioNode* node : audioNodes) {
        nodeStates[nodeIDs.at(node)] =
            std::make_unique<AudioGraphNodeState>(node->getNumberOfInputs(), node->getNumberOfOutputs());
    }
    nodeExecutionOrder = createNodeExecutionOrder();
    audioBufferPool.reset();
    audioBufferPool = std::make_unique<AudioBufferPool<float>>(static_cast<unsigned int>(connections.size()),
                                                                maxNumberOfChannels, maxNumberOfFrames);
    inputNodeConnected = isInputNodeConnected();
    outputNodeConnected = isOutputNodeConnected();
    const unsigned int n = inputNodeConnected ? inputNode->getNumberOfOutputs() : 0;
    const unsigned int m = outputNodeConnected ? outputNode->getNumberOfInputs() : 0;
    inputBusFormats = std::make_unique<AudioBusFormatVector>(n);
    outputBusFormats = std::make_unique<AudioBusFormatVector>(m);
    buffersReady = false;
    if (resampler) {
        resampler->setNumberOfBuses(n, m);
    }
    buildRunningTables();
    running = true;
    return Result<void>();
}

void AudioGraph::Impl::buildRunningTables() {
    std::uint32_t idCount = 0;
    for (const auto& [node, id] : nodeIDs) {
        idCount = std::max(idCount, id + 1);
    }
    runningNodes.assign(idCount, RunningNode{});
    for (AudioNode* node : audioNodes) {
        const std::uint32_t id = nodeIDs.at(node);
        RunningNode& entry = runningNodes[id];
        entry.node = node;
        // A node is a source, a processor or a sink, tested in that order.
        entry.source = dynamic_cast<AudioSourceNode*>(node);
        entry.processor = entry.source != nullptr ? nullptr : dynamic_cast<AudioProcessorNode*>(node);
        entry.sink = entry.source != nullptr || entry.processor != nullptr ? nullptr : dynamic_cast<AudioSinkNode*>(node);
        entry.state = nodeStates.at(id).get();
    }
    executionPlan.clear();
    executionPlan.reserve(nodeExecutionOrder.size());
    for (const std::uint32_t id : nodeExecutionOrder) {
        executionPlan.push_back(runningNodes[id]);
    }
}

Result<void> AudioGraph::Impl::stop() {
    Logger::debug("[AudioGraph] stop");
    if (!running) {
        return Error("[AudioGraph] Could not stop audio graph because it is not running.");
    }
    running = false;
    returnAllAudioBuffers();
    resetNodeStates();
    return Result<void>();
}

void AudioGraph::Impl::resetNodeStates() {
    executionPlan.clear();
    runningNodes.clear();
    nodeStates.clear();
}

std::vector<std::uint32_t> AudioGraph::Impl::createNodeExecutionOrder() {
    std::vector<std::uint32_t> order;
    std::set<std::uint32_t> visited;
    while (visited.size() < audioNodes.size()) {
        const std::size_t visitedBefore = visited.size();
        for (AudioNode* node : audioNodes) {
            const std::uint32_t id = nodeIDs.at(node);
            if (visited.count(id) != 0) {
                continue;
            }
            const std::vector<unsigned int> inNodes = graph.getInNodes(id);
            const std::vector<unsigned int> outNodes = graph.getOutNodes(id);
            if (inNodes.empty() && outNodes.empty()) {
                visited.insert(id);  // connected to nothing
            } else if (!graph.hasUndirectedPath(inputGraphNodeID, id) && !graph.hasUndirectedPath(id, outputGraphNodeID)) {
                visited.insert(id);  // joined to neither graph node
            } else if (std::all_of(inNodes.begin(), inNodes.end(), [&](unsigned int in) { return visited.count(in) != 0; })) {
                order.push_back(id);
                visited.insert(id);
            }
        }
        if (visited.size() == visitedBefore) {
            break;  // only a cycle could stall the passes, and connect refuses cycles
        }
    }
    return order;
}

// ---- Format negotiation ----------------------------------------------------------------------------

Result<void> AudioGraph::Impl::setAudioFormatForAllNodes(AudioBusFormatList& callerInputFormats,
                                                         AudioBusFormatList& callerOutputFormats) {
    if (Logger::isEnabled(LogLevel::Trace)) {
        Logger::trace("[AudioGraph] setAudioFormatForAllNodes");
    }
    for (const std::uint32_t id : nodeExecutionOrder) {
        AudioGraphNodeState& state = *runningNodes[id].state;
        if (state.inputFormats) {
            state.inputFormats->reset();
        }
        if (state.outputFormats) {
            state.outputFormats->reset();
        }
    }
    for (const auto& [id, state] : nodeStates) {
        state->incomingConnections.clear();
        state->outgoingConnections.clear();
    }
    for (AudioGraphNodeConnection& connection : connections) {
        connection.sourceBusFormat = nullptr;
        connection.destinationBusFormat = nullptr;
        runningNodes[connection.sourceNodeID].state->outgoingConnections.push_back(&connection);
        runningNodes[connection.destinationNodeID].state->incomingConnections.push_back(&connection);
    }
    AudioGraphNodeState& inputState = *runningNodes[inputGraphNodeID].state;
    if (inputState.hasConnectedOutputBuses()) {
        *inputState.outputFormats = callerInputFormats;
    } else {
        inputState.outputFormats.reset();
    }
    AudioGraphNodeState& outputState = *runningNodes[outputGraphNodeID].state;
    if (outputState.hasConnectedInputBuses()) {
        *outputState.inputFormats = callerOutputFormats;
    } else {
        outputState.inputFormats.reset();
    }
    for (AudioGraphNodeConnection& connection : connections) {
        connection.sourceBusFormat =
            &runningNodes[connection.sourceNodeID].state->outputFormats->getBusFormat(connection.sourceBusIndex);
        connection.destinationBusFormat = &runningNodes[connection.destinationNodeID].state->inputFormats->getBusFormat(
            connection.destinationBusIndex);
    }

    processQueue.clear();
    std::set<std::uint32_t> processedNodes;
    std::set<std::uint32_t> queuedNodes;
    std::set<std::uint32_t> unqueuedNodes(nodeExecutionOrder.begin(), nodeExecutionOrder.end());
    const auto enqueue = [&](std::uint32_t id) {
        processQueue.push_back(id);
        queuedNodes.insert(id);
        unqueuedNodes.erase(id);
    };
    if (inputState.hasConnectedOutputBuses()) {
        enqueue(inputGraphNodeID);
    }
    if (outputState.hasConnectedInputBuses()) {
        enqueue(outputGraphNodeID);
    }
    std::size_t i = 0;
    while (i < processQueue.size()) {
        const std::uint32_t id = processQueue[i];
        RunningNode& entry = runningNodes[id];
        const Result<void> result = setAudioFormatForNode(entry);
        if (result.isError()) {
            return Error("Could not set audio format for node '" + entry.node->getDisplayName() +
                         "': " + result.error().message);
        }
        ++i;
        processedNodes.insert(id);
        if (i == processQueue.size()) {
            if (const std::optional<std::uint32_t> next = chooseNextNode(unqueuedNodes)) {
                enqueue(*next);
            }
        }
    }
    return Result<void>();
}

// The next node to ask once the queue has run dry: best one whose formats are all decided, then
// one with one side decided, then one with anything decided.
std::optional<std::uint32_t> AudioGraph::Impl::chooseNextNode(const std::set<std::uint32_t>& unqueuedNodes) const {
    const auto qualifies = [this](int tier, std::uint32_t id) {
        const RunningNode& entry = runningNodes[id];
        const AudioGraphNodeState& state = *entry.state;
        switch (tier) {
        case 1:
            return state.getIsInputFormatSet() && state.getIsOutputFormatSet();
        case 2:
            return entry.source == nullptr && state.getIsInputFormatSet() && !state.getIsOutputFormatSet();
        case 3:
            return entry.sink == nullptr && !state.getIsInputFormatSet() && state.getIsOutputFormatSet();
        default:
            if (entry.sink != nullptr) {
                return state.getIsInputFormatPartlySet();
            }
            if (entry.source != nullptr) {
                return state.getIsOutputFormatPartlySet();
            }
            return state.getIsInputFormatPartlySet() || state.getIsOutputFormatPartlySet();
        }
    };
    for (int tier = 1; tier <= 4; ++tier) {
        for (const std::uint32_t id : unqueuedNodes) {
            if (qualifies(tier, id)) {
                return id;
            }
        }
    }
    return std::nullopt;
}

Result<void> AudioGraph::Impl::setAudioFormatForNode(RunningNode& entry) {
    AudioGraphNodeState& state = *entry.state;
    if (entry.source != nullptr) {
        if (state.outputFormats) {
            if (!entry.source->setBusFormats(*state.outputFormats)) {
                return Error("Could not set bus formats for source node: " + entry.node->getDisplayName() +
                             " output bus formats: " + state.outputFormats->toString());
            }
            if (!state.outputFormats->isSet()) {
                return Error("Node did not set output bus format.");
            }
        }
    } else if (entry.processor != nullptr) {
        AudioBusFormatList& inputs = state.inputFormats ? *state.inputFormats : noFormats;
        AudioBusFormatList& outputs = state.outputFormats ? *state.outputFormats : noFormats;
        if (!entry.processor->setBusFormats(inputs, outputs)) {
            return Error("Could not set bus formats for processor node: " + entry.node->getDisplayName() +
                         " input bus formats: " + inputs.toString() + " output bus formats: " + outputs.toString());
        }
        if (!inputs.isSet()) {
            return Error("Node did not set input bus format.");
        }
        if (!outputs.isSet()) {
            return Error("Node did not set output bus format.");
        }
    } else if (entry.sink != nullptr) {
        if (state.inputFormats) {
            if (!entry.sink->setBusFormats(*state.inputFormats)) {
                return Error("Could not set bus formats for sink node: " + entry.node->getDisplayName() +
                             " input bus formats: " + state.inputFormats->toString());
            }
            if (!state.inputFormats->isSet()) {
                return Error("Node did not set input bus format.");
            }
        }
    }
    const auto mismatch = [this](const AudioGraphNodeConnection& connection) {
        return Error("Source and destination bus formats do not match for connection: " +
                     runningNodes[connection.sourceNodeID].node->getDisplayName() + " -> " +
                     runningNodes[connection.destinationNodeID].node->getDisplayName());
    };
    for (AudioGraphNodeConnection* connection : state.incomingConnections) {
        if (connection->sourceBusFormat->isSet()) {
            if (*connection->sourceBusFormat != *connection->destinationBusFormat) {
                return mismatch(*connection);
            }
        } else {
            *connection->sourceBusFormat = *connection->destinationBusFormat;
        }
    }
    for (AudioGraphNodeConnection* connection : state.outgoingConnections) {
        if (connection->destinationBusFormat->isSet()) {
            if (*connection->destinationBusFormat != *connection->sourceBusFormat) {
                return mismatch(*connection);
            }
        } else {
            *connection->destinationBusFormat = *connection->sourceBusFormat;
        }
    }
    return Result<void>();
}

// ---- Buffers and blocks ----------------------------------------------------------------------------

bool AudioGraph::Impl::fitsThePool() const {
    for (const AudioGraphNodeConnection& connection : connections) {
        const AudioBusFormat& format = *connection.sourceBusFormat;
        if (format.isSet() && (format.numberOfChannels > maxNumberOfChannels || format.numberOfFrames > maxNumberOfFrames)) {
            Logger::error("[AudioGraph] Negotiated format " + format.toString() + " of " +
                          runningNodes[connection.sourceNodeID].node->getDisplayName() +
                          " exceeds the graph's buffers of " + std::to_string(maxNumberOfChannels) + " channels and " +
                          std::to_string(maxNumberOfFrames) + " frames.");
            return false;
        }
    }
    return true;
}

bool AudioGraph::Impl::prepareBuffers(const AudioBusList& inBuses, const AudioBusList& outBuses) {
    if (inBuses.getNumberOfBuses() > 0 && outBuses.getNumberOfBuses() > 0) {
        const unsigned int inNumFrames = inBuses.getBus(0).getFormat().numberOfFrames;
        const unsigned int outNumFrames = outBuses.getBus(0).getFormat().numberOfFrames;
        if (inNumFrames != outNumFrames) {
            Logger::error("[AudioGraph] Input number of frames must match output number of frames.");
            return false;
        }
    }
    const bool trace = Logger::isEnabled(LogLevel::Trace);
    for (const RunningNode& entry : executionPlan) {
        if (trace) {
            Logger::trace("[AudioGraph] Setting buffer for " + entry.node->getDisplayName());
        }
        AudioGraphNodeState& state = *entry.state;
        if (entry.source == nullptr) {
            for (const AudioGraphNodeConnection* connection : state.incomingConnections) {
                state.inputBuses->getBus(connection->destinationBusIndex) =
                    runningNodes[connection->sourceNodeID].state->outputBuses->getBus(connection->sourceBusIndex);
            }
        }
        if (entry.sink == nullptr) {
            for (unsigned int bus = 0; bus < state.getNumberOfOutputBuses(); ++bus) {
                if (!state.isOutputBusConnected(bus)) {
                    continue;
                }
                const AudioBusFormat& format = state.outputFormats->getBusFormat(bus);
                AudioBuffer<float>* buffer =
                    audioBufferPool->tryTakeAudioBuffer(format.numberOfChannels, format.numberOfFrames);
                if (buffer == nullptr) {
                    Logger::error("[AudioGraph] Could not take a buffer for " + entry.node->getDisplayName() +
                                  " from the pool.");
                    return false;
                }
                buffer->setSampleRate(format.sampleRate);
                state.outputBuses->getBus(bus).setBuffer(buffer);
            }
        }
    }
    return true;
}

void AudioGraph::Impl::returnAllAudioBuffers() {
    for (const auto& [id, state] : nodeStates) {
        if (!state->outputBuses) {
            continue;
        }
        for (unsigned int bus = 0; bus < state->outputBuses->getNumberOfBuses(); ++bus) {
            AudioBus& outputBus = state->outputBuses->getBus(bus);
            if (outputBus.buffer != nullptr) {
                audioBufferPool->returnAudioBuffer(*outputBus.buffer);
                outputBus.setBuffer(nullptr);
            }
        }
    }
}

void AudioGraph::Impl::resetFormatCaches() {
    inputBusFormats->reset();
    outputBusFormats->reset();
    buffersReady = false;
}

// One pass over a caller list: whether a bus carries an interleaved multichannel buffer (refused:
// the pooled buffers are planar and the graph nodes copy without converting), and whether any
// bus's format differs from the cached one. The list has as many buses as the cache.
AudioGraph::Impl::CallerCheck AudioGraph::Impl::checkCallerBuses(const AudioBusList& buses,
                                                                 const AudioBusFormatList& cache) {
    CallerCheck check = CallerCheck::Unchanged;
    const unsigned int count = buses.getNumberOfBuses();
    for (unsigned int bus = 0; bus < count; ++bus) {
        const AudioBus& callerBus = buses.getBus(bus);
        const AudioBuffer<float>* buffer = callerBus.buffer;
        if (buffer != nullptr && buffer->getIsInterleaved() && buffer->getNumberOfChannels() > 1) {
            return CallerCheck::Interleaved;
        }
        if (callerBus.getFormat() != cache.getBusFormat(bus)) {
            check = CallerCheck::Changed;
        }
    }
    return check;
}

bool AudioGraph::Impl::processInternal(AudioBusList& callerInBuses, AudioBusList& callerOutBuses) {
    if (!running) {
        Logger::error("[AudioGraph] process is called on an audio graph that is not started.");
        return false;
    }
    if (Logger::isEnabled(LogLevel::Trace)) {
        Logger::trace("[AudioGraph] process");
    }
    // A list for a graph node that nothing is connected to is not used: compare and cache it as empty.
    AudioBusList& inBuses = inputNodeConnected ? callerInBuses : noInputBuses;
    AudioBusList& outBuses = outputNodeConnected ? callerOutBuses : noOutputBuses;
    if (inputNodeConnected && inBuses.getNumberOfBuses() != inputNode->getNumberOfOutputs()) {
        Logger::errorStream << "[AudioGraph] Input AudioBusList's number of audio buses (" << inBuses.getNumberOfBuses()
                            << ") must match AudioGraph's number of input buses (" << inputNode->getNumberOfOutputs()
                            << ")";
        return false;
    }
    if (outputNodeConnected && outBuses.getNumberOfBuses() != outputNode->getNumberOfInputs()) {
        Logger::errorStream << "[AudioGraph] Output AudioBusList's number of audio buses ("
                            << outBuses.getNumberOfBuses() << ") must match AudioGraph's number of output buses ("
                            << outputNode->getNumberOfInputs() << ")";
        return false;
    }
    const CallerCheck inCheck = checkCallerBuses(inBuses, *inputBusFormats);
    const CallerCheck outCheck = checkCallerBuses(outBuses, *outputBusFormats);
    if (inCheck == CallerCheck::Interleaved || outCheck == CallerCheck::Interleaved) {
        Logger::error("[AudioGraph] Interleaved buffers with more than one channel are not supported; pass planar buffers.");
        return false;
    }
    // Unset caller formats equal an unset cache, so readiness is kept apart: no block runs nodes
    // before their buffers are handed out.
    if (!buffersReady || inCheck == CallerCheck::Changed || outCheck == CallerCheck::Changed) {
        AudioBusFormatList& inFormats = inBuses.getFormat();
        AudioBusFormatList& outFormats = outBuses.getFormat();
        if (Logger::isEnabled(LogLevel::Trace)) {
            Logger::trace("[AudioGraph] IO formats changed");
        }
        returnAllAudioBuffers();
        const Result<void> negotiated = setAudioFormatForAllNodes(inFormats, outFormats);
        if (negotiated.isError()) {
            Logger::error("[AudioGraph] Could not set audio formats for all nodes: " + negotiated.error().message);
            resetFormatCaches();
            return false;
        }
        if (!fitsThePool() || !prepareBuffers(inBuses, outBuses)) {
            resetFormatCaches();
            return false;
        }
        *inputBusFormats = inFormats;
        *outputBusFormats = outFormats;
        buffersReady = true;
    }
    inputNode->setGraphInAudioBuses(&inBuses);
    outputNode->setGraphOutAudioBuses(&outBuses);
    executeNodes();
    return true;
}

void AudioGraph::Impl::executeNodes() {
    const bool trace = Logger::isEnabled(LogLevel::Trace);
    for (RunningNode& entry : executionPlan) {
        if (trace) {
            Logger::trace("[AudioGraph] Executing " + entry.node->getDisplayName());
        }
        AudioGraphNodeState& state = *entry.state;
        if (entry.source != nullptr) {
            if (state.outputBuses) {
                entry.source->produce(*state.outputBuses);
            }
        } else if (entry.processor != nullptr) {
            entry.processor->process(state.inputBuses ? static_cast<AudioBusList&>(*state.inputBuses) : noInputBuses,
                                     state.outputBuses ? static_cast<AudioBusList&>(*state.outputBuses) : noOutputBuses);
        } else if (entry.sink != nullptr) {
            if (state.inputBuses) {
                entry.sink->consume(*state.inputBuses);
            }
        }
    }
}

bool AudioGraph::Impl::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    if (!running) {
        Logger::error("[AudioGraph] process is called on an audio graph that is not started.");
        return false;
    }
    if (resampler) {
        // The stage sees the same normalised lists as the block processing behind it.
        return resampler->process(inputNodeConnected ? inBuses : noInputBuses,
                                  outputNodeConnected ? outBuses : noOutputBuses);
    }
    return processInternal(inBuses, outBuses);
}

// ---- The object face --------------------------------------------------------------------------------

Result<TSAny> AudioGraph::Impl::getState(const TSAnyMap& params) {
    TSAnyVector states;
    states.reserve(nodes.size());
    for (Node* node : nodes) {
        const Result<TSAny> state = node->callAction("getState", TSAnyMap());
        if (state.isError()) {
            Logger::error("[AudioGraph] Could not get state for node: " + node->getObjectID());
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
    const unsigned int sourceBusIndex = params.get<unsigned int>("sourceBusIndex");
    const unsigned int destinationBusIndex = params.get<unsigned int>("destinationBusIndex");
    const AudioNode* source = getAudioNodeByID(sourceID);
    const AudioNode* destination = getAudioNodeByID(destinationID);
    if (source == nullptr || destination == nullptr) {
        return Error("Could not find source or destination node.");
    }
    return disconnect(*source, sourceBusIndex, *destination, destinationBusIndex).toAny();
}

void AudioGraph::Impl::installResampler(unsigned int sampleRate, unsigned int bufferSize) {
    resampler = std::make_unique<AudioGraphResampler>(static_cast<int>(sampleRate), static_cast<int>(bufferSize));
    resampler->setProcessCallback(
        [this](AudioBusList& inputs, AudioBusList& outputs) { return processInternal(inputs, outputs); });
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

void AudioGraph::setProcessingConfig(unsigned int sampleRate, unsigned int bufferSize) {
    // The stage may be in use on the audio thread while the graph runs.
    if (impl->running) {
        Logger::error("[AudioGraph] Could not change the processing configuration because the audio graph is running.");
        return;
    }
    if (sampleRate != 0 && (bufferSize < 1 || bufferSize > maxOwnRateBufferSize)) {
        Logger::error("[AudioGraph] Could not change the processing configuration: bufferSize must be between 1 and " +
                      std::to_string(maxOwnRateBufferSize) + ", got " + std::to_string(bufferSize) + ".");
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
