/*
 * Builds and edits an audio graph's structure: its fixed input and output nodes, the nodes listed
 * in a configuration, audio connections between node buses, and data connections that route one
 * node's events to another node's actions. construct reads and bounds the configuration keys, then
 * configureGraph adds the nodes, then the audio connections (with a temporary ID index and one
 * cycle check over the whole graph), then the data connections. The node lists, graph IDs,
 * connection records, bus and edge use counts and data connections are guarded by structureMutex,
 * and each change to them increments structureVersion. Creating a node, building a listener and
 * removing a listener run outside that lock, so each caller checks its conditions again after
 * taking the lock back. Removing a node detaches it under the lock, then finishes outside it by
 * removing its listeners and retiring it if the graph owns it.
 */
#include "tessaron/graph/AudioGraphImpl.h"

#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/ObjectRetirement.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/AudioNode.h"
#include "tessaron/graph/DataConnectionListener.h"
#include "tessaron/graph/GraphNestingScope.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <algorithm>
#include <any>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// AudioGraph's structure: building from a configuration, nodes, audio connections and data
// connections.

namespace tessaron {

namespace {

// addNode(configuration) answers these two type IDs with the existing input or output node's ID
// instead of creating a second one.
constexpr char inputNodeTypeID[] = "Tessaron.GraphInput";
constexpr char outputNodeTypeID[] = "Tessaron.GraphOutput";
// Shared by connectAudioBuses, connect(configuration) and configureGraph, so a cycle refused
// anywhere during building reads the same.
constexpr char cyclicRefusal[] = "Could not connect node because the connection would make the audio graph cyclic.";

// The message is logged through logSafe but thrown unchanged, and the function never returns, so
// callers need no code after it.
[[noreturn]] void failConfiguration(const std::string& message) {
    Logger::error("[AudioGraph] Could not configure audio graph: " + logSafe(message));
    throw std::runtime_error(message);
}

// Both bounds are inclusive. For example, numberOfInputs 0 against 0..maxBusCount passes, while
// maxNumberOfFrames 0 against 1..maxFrameCount fails with "Configuration key 'maxNumberOfFrames'
// must be between 1 and ..., got 0.".
void checkBound(const char* key, unsigned int value, unsigned int minimum, unsigned int maximum) {
    if (value < minimum || value > maximum) {
        failConfiguration(std::string("Configuration key '") + key + "' must be between " + std::to_string(minimum) +
                          " and " + std::to_string(maximum) + ", got " + std::to_string(value) + ".");
    }
}

// "<node>/<kind>/<name>" split; nothing when a part is missing. Segments after the name are ignored.
struct DataAddress {
    std::string nodeID;
    std::string kind;
    std::string name;
};

// Example: "osc/events/tick" gives first 3 and second 10, so nodeID "osc", kind "events", name
// "tick"; "osc/events/tick/x" gives the same parts. "osc/events/" has an empty name and is
// refused. An empty kind, as in "osc//tick", passes here and is refused later because it is not
// "events" or "actions".
std::optional<DataAddress> readDataAddress(const std::string& address) {
    const std::size_t first = address.find('/');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t second = address.find('/', first + 1);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t third = address.find('/', second + 1);
    DataAddress parts{address.substr(0, first), address.substr(first + 1, second - first - 1),
                      address.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1)};
    if (parts.nodeID.empty() || parts.name.empty()) {
        return std::nullopt;
    }
    return parts;
}

} // namespace

// getConnectionsConfig lists these maps as the published "dataConnections" value. The "source" and
// "destination" keys are the ones addConnection(configuration) reads back.
TSAnyMap AudioGraph::DataConnection::toConfig() const {
    TSAnyMap config;
    config.set("id", TSAny(id));
    config.set("source", TSAny(source));
    config.set("destination", TSAny(destination));
    return config;
}

// The nesting depth is read first so that addNode(configuration) can create child nodes one level
// below it. The bus counts default to 1 and may be 0. The input and output nodes get the fixed IDs
// "inputNode" and "outputNode", the graph as parent, and entries in the object store before they
// join the graph.
void AudioGraph::Impl::construct(const std::string& id, const TSAnyMap& configuration) {
    nestingDepth = GraphNestingScope::current();
    const unsigned int numberOfInputs = readFiniteNumber<unsigned int>(configuration, "numberOfInputs", 1u);
    const unsigned int numberOfOutputs = readFiniteNumber<unsigned int>(configuration, "numberOfOutputs", 1u);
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
    // Both are added without ownership: the unique_ptr members delete them, and the holder addNode
    // builds has a deleter that does nothing.
    addNode(*inputNode, false);
    addNode(*outputNode, false);

    // A sampleRate of 0 means the graph has no rate of its own. No resampler is installed then,
    // and bufferSize is neither checked nor used.
    unsigned int sampleRate = 0;
    unsigned int bufferSize = 512;
    // Known keys are not reported, also "objectID" and "id", which the object factory reads as
    // the graph's ID.
    for (const auto& [key, value] : configuration) {
        if (key == "maxNumberOfChannels") {
            maxNumberOfChannels = requireFiniteNumber<unsigned int>(key, value);
        } else if (key == "maxNumberOfFrames") {
            maxNumberOfFrames = requireFiniteNumber<unsigned int>(key, value);
        } else if (key == "sampleRate") {
            sampleRate = requireFiniteNumber<unsigned int>(key, value);
        } else if (key == "bufferSize") {
            bufferSize = requireFiniteNumber<unsigned int>(key, value);
        } else if (key != "numberOfInputs" && key != "numberOfOutputs" && key != "nodes" && key != "connections" &&
                   key != "dataConnections" && key != "objectID" && key != "id") {
            Logger::error("[AudioGraph] Unknown configuration key: " + logSafe(key));
        }
    }
    // Both keys are checked whether they were given or not. When a key is absent, the member's
    // existing value is what gets checked.
    checkBound("maxNumberOfChannels", maxNumberOfChannels, 1, maxChannelCount);
    checkBound("maxNumberOfFrames", maxNumberOfFrames, 1, maxFrameCount);
    // Example: sampleRate 48000 with no bufferSize checks the default 512 against
    // 1..maxOwnRateBufferSize before installResampler receives both values.
    if (sampleRate != 0) {
        checkBound("sampleRate", sampleRate, minOwnSampleRate, maxOwnSampleRate);
        checkBound("bufferSize", bufferSize, 1, maxOwnRateBufferSize);
        installResampler(sampleRate, bufferSize);
    }

    // Registers each list key with an array-type description, so the graph's configuration
    // describes "nodes", "connections" and "dataConnections".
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

    // configureGraph reports refusals as a Result. Here a refusal becomes a logged runtime_error,
    // so construction fails instead of leaving a half-configured graph in use.
    const Result<void> configured = configureGraph(configuration);
    if (configured.isError()) {
        failConfiguration(configured.error().message);
    }
}

// Stops at the first refusal, and whatever was added before it stays in the graph. The order is
// nodes, then audio connections, then data connections, so connections can always name any node
// from the list. The published data connection value is refreshed only on full success.
Result<void> AudioGraph::Impl::configureGraph(const TSAnyMap& configuration) {
    if (const TSAny* nodesValue = configuration.find("nodes")) {
        try {
            // A wrong type, whether for the list itself or for one element, throws
            // std::bad_any_cast and is turned into the error below.
            const TSAnyVector nodeList = TSAny::convert<TSAnyVector>(*nodesValue);
            for (const TSAny& element : nodeList) {
                const TSAnyMap nodeConfiguration = TSAny::convert<TSAnyMap>(element);
                // Checked here so the error names the missing field before addNode(configuration)
                // tries to read it.
                if (!nodeConfiguration.hasKey("type")) {
                    return Error("Node does not contain a type field.");
                }
                const Result<std::string> added = addNode(nodeConfiguration);
                if (added.isError()) {
                    return Error("Could not add node to the audio graph: " + added.error().message);
                }
            }
        } catch (const std::bad_any_cast&) {
            return Error("Could not cast nodes field to array.");
        }
    }

    // Every node is there: connections find their nodes through an index, and cycles are looked
    // for once, over the whole graph, so that building costs in proportion to its size.
    struct Building {
        Impl& impl;
        // Takes structureMutex only while building the index. While memberIndex exists,
        // findHolderByID and findAudioNodeByID look nodes up through it instead of scanning.
        // Setting building makes connectAudioBuses skip its per-connection path search.
        explicit Building(Impl& impl) : impl(impl) {
            const std::lock_guard<std::mutex> lock(impl.structureMutex);
            impl.memberIndex = std::make_unique<MemberIndex>();
            for (const std::shared_ptr<Node>& node : impl.nodes) {
                impl.memberIndex->nodes.emplace(node->getObjectID(), &node);
            }
            for (AudioNode* node : impl.audioNodes) {
                impl.memberIndex->audioNodes.emplace(node->getObjectID(), node);
            }
            impl.building = true;
        }
        // Runs on every way out of configureGraph, including early returns and exceptions, so the
        // graph never stays in building mode with a stale index.
        ~Building() {
            const std::lock_guard<std::mutex> lock(impl.structureMutex);
            impl.building = false;
            impl.memberIndex.reset();
        }
    };
    // Made only after the node list is complete, so the index covers every node the connections
    // can name.
    const Building building(*this);

    // The whole list is converted before any connection is made, so a malformed element refuses
    // the list without connecting anything.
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
        // A connection that closed a cycle would have been refused before anything after it was
        // tried: its refusal comes first, also before an exception.
        Result<void> connected;
        // An exception thrown while the graph is already cyclic is dropped and replaced by the
        // cyclic refusal below. Any other exception is rethrown. If the exception is dropped,
        // connected keeps its default success value.
        try {
            connected = configureConnections(connectionList);
        } catch (...) {
            if (!buildHasCycle()) {
                throw;
            }
        }
        // Checked even when every connection succeeded, because connectAudioBuses skipped its own
        // cycle test during building. A cycle is reported in place of connected's error.
        if (buildHasCycle()) {
            return Error(std::string("Could not create connection: ") + cyclicRefusal);
        }
        if (connected.isError()) {
            return connected;
        }
    }

    // An absent "dataConnections" key leaves the list empty, so the loop below adds nothing and
    // only the value refresh runs.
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
    // Guarded so the message string is not built when debug logging is off.
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioGraphFactory] Creating " + std::to_string(dataConnectionList.size()) + " data connections");
    }
    for (const TSAnyMap& element : dataConnectionList) {
        // Logged only when both keys are present. addConnection(configuration) then reports a
        // missing or unreadable field itself.
        if (element.hasKey("source") && element.hasKey("destination") && Logger::isEnabled(LogLevel::Debug)) {
            Logger::debug("[AudioGraphFactory] Processing data connection: " +
                          logSafe(TSAny::convert<std::string>(element.at("source"))) + " -> " +
                          logSafe(TSAny::convert<std::string>(element.at("destination"))));
        }
        const Result<std::string> added = addConnection(element);
        if (added.isError()) {
            return Error("Could not create data connection: " + added.error().message);
        }
    }
    // Lock order here is valuesMutex first, then structureMutex, which refreshDataConnectionsValue
    // takes inside.
    const std::lock_guard<std::mutex> values(valuesMutex);
    refreshDataConnectionsValue();
    return Result<void>();
}

// A sourceNode containing '.' marks a data connection written as "node.event". A destination
// without a dot is used whole as both the node ID and the action name: "lfo.tick" to "osc" gives
// addConnection("lfo", "osc", "tick", "osc"). Such results are ignored. Every other element goes
// through connect(configuration), and its first refusal stops the list.
Result<void> AudioGraph::Impl::configureConnections(const std::vector<TSAnyMap>& connectionList) {
    for (const TSAnyMap& element : connectionList) {
        if (!element.hasKey("sourceNode")) {
            return Error("Connection does not contain a sourceNode field.");
        }
        if (!element.hasKey("destinationNode")) {
            return Error("Connection does not contain a destinationNode field.");
        }
        // A non-string value throws std::bad_any_cast out of here, and configureGraph rethrows it
        // unless the graph is already cyclic.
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
    return Result<void>();
}

// ---- Nodes --------------------------------------------------------------------------------------

Result<void> AudioGraph::Impl::addNode(Node& node, bool takeOwnership) {
    // Holds the lock through both checks and insertNode, so no other thread can add the same node
    // or start the graph in between.
    const std::lock_guard<std::mutex> lock(structureMutex);
    // The holder is made only once the node is accepted: a refused node stays the caller's.
    if (started) {
        return Error("Could not add node because the audio graph is running.");
    }
    if (hasNode(node)) {
        return Error("Could not add node because the node is already added to the audio graph.");
    }
    // With ownership, the shared_ptr deletes the node when its last holder lets go. Without it,
    // the empty deleter leaves the node to its caller.
    std::shared_ptr<Node> holder = takeOwnership ? std::shared_ptr<Node>(&node) : std::shared_ptr<Node>(&node, [](Node*) {});
    return insertNode(std::move(holder), takeOwnership);
}

// The caller holds structureMutex. The checks are repeated because addNode(configuration) releases
// the lock between its own started check and this call. Only AudioNodes are listed in audioNodes
// and indexed by graph ID, so getNode returns null for a plain Node.
Result<void> AudioGraph::Impl::insertNode(std::shared_ptr<Node> holder, bool owned) {
    if (started) {
        return Error("Could not add node because the audio graph is running.");
    }
    Node& node = *holder;
    if (hasNode(node)) {
        return Error("Could not add node because the node is already added to the audio graph.");
    }
    // The graph-level ID returned here is the key used by connection records, bus use counts and
    // cycle queries. nodeIDs maps each node back to it.
    const unsigned int graphNodeID = graph.addNode();
    nodes.push_back(std::move(holder));
    if (owned) {
        ownedNodes.insert(&node);
    }
    nodeIDs[&node] = graphNodeID;
    ++structureVersion;
    if (auto* audioNode = dynamic_cast<AudioNode*>(&node)) {
        audioNodes.push_back(audioNode);
        audioNodesByGraphID.emplace(graphNodeID, audioNode);
    }
    return Result<void>();
}

// Returns the added node's object ID. The early started check keeps a node from being created at
// all when it would be refused anyway.
Result<std::string> AudioGraph::Impl::addNode(const TSAnyMap& nodeConfiguration) {
    // Before anything is created: a node refused here would otherwise be left in the object store.
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        if (started) {
            return Error("Could not add node because the audio graph is running.");
        }
    }
    // A missing or non-text "type" is returned as the error textParameter reports, using "addNode"
    // as the action name.
    const Result<std::string> typeRead = textParameter(nodeConfiguration, "type", "addNode");
    if (typeRead.isError()) {
        return typeRead.error();
    }
    const std::string& type = typeRead.value();
    if (type == inputNodeTypeID) {
        return makeSuccessResult<std::string>(inputNode->getObjectID());
    }
    if (type == outputNodeTypeID) {
        return makeSuccessResult<std::string>(outputNode->getObjectID());
    }
    // Created outside the lock (a node may build a whole graph of its own), one level below this
    // one, whoever calls.
    const GraphNestingScope scope(nestingDepth);
    const Result<TessaronObject*> created = TessaronObjectFactory::createNode(nodeConfiguration, &self);
    if (created.isError()) {
        return Error("Could not create node: " + created.error().message);
    }
    // The unique_ptr owns the created object, so each return below deletes it until ownership
    // moves into the holder.
    std::unique_ptr<TessaronObject> object(created.value());
    Node* node = dynamic_cast<Node*>(object.get());
    if (node == nullptr) {
        return Error("Could not create audio node from parameters.");
    }
    // This aliasing holder shares ownership of the whole TessaronObject while pointing at its Node
    // part, so the final deletion goes through the object as it was created.
    const std::shared_ptr<Node> holder(std::shared_ptr<TessaronObject>(std::move(object)), node);
    Result<void> added;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        added = insertNode(holder, true);
    }
    if (added.isError()) {
        // Started by another thread meanwhile; the node is in the object store, where a call may
        // have found it.
        ObjectRetirement::retire(holder);
        return Error("Could not add node to audio graph: " + added.error().message);
    }
    return makeSuccessResult<std::string>(node->getObjectID());
}

// finish runs after the lock is released whether or not detaching succeeded. After a refusal the
// Removal is empty, so finish only resets an empty holder.
Result<void> AudioGraph::Impl::removeNode(Node& node) {
    Removal removal;
    Result<void> detached;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        detached = detachNode(node, removal);
    }
    removal.finish();
    return detached;
}

// The caller holds structureMutex. Every refusal happens before anything changes, and
// graph.removeNode runs before the lists are touched, so a failed removal leaves all of them
// untouched. Listener removal and deletion are handed to removal because both can wait and must
// run outside the lock.
Result<void> AudioGraph::Impl::detachNode(const Node& node, Removal& removal) {
    if (started) {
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
    // One pass over each list, whatever the node's share of it.
    std::erase_if(connections, [this, graphNodeID](const AudioGraphNodeConnection& connection) {
        if (connection.sourceNodeID != graphNodeID && connection.destinationNodeID != graphNodeID) {
            return false;
        }
        forgetConnectionRecord(connection);
        return true;
    });
    std::erase_if(dataConnections, [this, &node, &removal](const DataConnectionEntry& connection) {
        if (connection.sourceNode != &node && connection.destinationNode != &node) {
            return false;
        }
        // The source holder is kept with the listener ID, so the source node stays alive until
        // finish removes the listener.
        removal.listeners.emplace_back(connection.sourceHolder, connection.listenerID);
        dataConnectionAddresses.erase({connection.source, connection.destination});
        return true;
    });
    // For a plain Node the cast yields null, and no audio node pointer matches it.
    std::erase(audioNodes, dynamic_cast<const AudioNode*>(&node));
    const auto holder =
        std::find_if(nodes.begin(), nodes.end(), [&node](const auto& entry) { return entry.get() == &node; });
    // nodeIDs held the node, and nodes is kept in step with it, so holder is valid here. Moving it
    // into removal keeps the node alive past the lock.
    removal.node = std::move(*holder);
    nodes.erase(holder);
    removal.owned = ownedNodes.erase(&node) != 0;
    audioNodesByGraphID.erase(graphNodeID);
    nodeIDs.erase(found);
    ++structureVersion;
    return Result<void>();
}

// Listeners are removed first, so no new event reaches the node before it is let go. Owned nodes
// are retired instead of deleted at once. For a borrowed node, reset only drops a holder whose
// deleter does nothing.
void AudioGraph::Impl::Removal::finish() {
    for (auto& [source, listenerID] : listeners) {
        source->removeEventListener(listenerID);
    }
    listeners.clear();
    if (owned) {
        Logger::debug("[AudioGraph] Removing owned node");
        // Another thread may still be calling it through the facade; a delivery into it holds it.
        ObjectRetirement::retire(std::move(node));
    }
    node.reset();
}

// Reads the graph-ID index without locking, so the caller holds structureMutex. Non-audio nodes
// and unknown IDs give null.
AudioNode* AudioGraph::Impl::getNode(unsigned int graphNodeID) const {
    const auto found = audioNodesByGraphID.find(graphNodeID);
    return found == audioNodesByGraphID.end() ? nullptr : found->second;
}

// The caller holds structureMutex. The returned pointer points into the nodes vector, so it is
// valid only while the lock stays held and nodes is unchanged. Without the building index, the
// first node with the ID wins.
const std::shared_ptr<Node>* AudioGraph::Impl::findHolderByID(const std::string& objectID) const {
    if (memberIndex) {
        const auto found = memberIndex->nodes.find(objectID);
        return found == memberIndex->nodes.end() ? nullptr : found->second;
    }
    for (const std::shared_ptr<Node>& node : nodes) {
        if (node->getObjectID() == objectID) {
            return &node;
        }
    }
    return nullptr;
}

AudioNode* AudioGraph::Impl::findAudioNodeByID(const std::string& objectID) const {
    if (memberIndex) {
        const auto found = memberIndex->audioNodes.find(objectID);
        return found == memberIndex->audioNodes.end() ? nullptr : found->second;
    }
    for (AudioNode* node : audioNodes) {
        if (node->getObjectID() == objectID) {
            return node;
        }
    }
    return nullptr;
}

// The raw pointer is returned after the lock is released and does not keep the node alive.
// getAudioNodeHolders returns shared holders for that.
Node* AudioGraph::Impl::getNodeByID(const std::string& objectID) const {
    const std::lock_guard<std::mutex> lock(structureMutex);
    const std::shared_ptr<Node>* holder = findHolderByID(objectID);
    return holder != nullptr ? holder->get() : nullptr;
}

AudioNode* AudioGraph::Impl::getAudioNodeByID(const std::string& objectID) const {
    const std::lock_guard<std::mutex> lock(structureMutex);
    return findAudioNodeByID(objectID);
}

std::vector<AudioNode*> AudioGraph::Impl::getAudioNodes() const {
    const std::lock_guard<std::mutex> lock(structureMutex);
    return audioNodes;
}

// Each result shares ownership with the node's holder in nodes. For an owned node this keeps it
// alive after it is removed from the graph.
std::vector<std::shared_ptr<AudioNode>> AudioGraph::Impl::getAudioNodeHolders() const {
    std::vector<std::shared_ptr<AudioNode>> holders;
    const std::lock_guard<std::mutex> lock(structureMutex);
    holders.reserve(audioNodes.size());
    for (const std::shared_ptr<Node>& node : nodes) {
        if (auto* audioNode = dynamic_cast<AudioNode*>(node.get())) {
            holders.emplace_back(node, audioNode);
        }
    }
    return holders;
}

bool AudioGraph::Impl::isInputNodeConnected() const {
    const std::lock_guard<std::mutex> lock(structureMutex);
    // True when at least one graph edge leaves the input node, meaning some audio connection reads
    // from it.
    return graph.hasOutNodes(inputGraphNodeID);
}

bool AudioGraph::Impl::isOutputNodeConnected() const {
    const std::lock_guard<std::mutex> lock(structureMutex);
    return graph.hasInNodes(outputGraphNodeID);
}

// Example: with both nodes missing it gives: Could not find source node "a" nor destination node
// "b" in audio graph "g". With an empty graph ID the "in audio graph" clause is left out.
Error AudioGraph::Impl::missingNodeError(const std::string& sourceID, const AudioNode* source,
                                         const std::string& destinationID, const AudioNode* destination) const {
    std::string missing;
    if (source == nullptr) {
        missing = "source node \"" + sourceID + "\"";
    }
    if (destination == nullptr) {
        missing += (missing.empty() ? "" : " nor ") + std::string("destination node \"") + destinationID + "\"";
    }
    const std::string graphID = self.getObjectID();
    return Error("Could not find " + missing + (graphID.empty() ? "" : " in audio graph \"" + graphID + "\"") + ".");
}

// ---- Audio connections ----------------------------------------------------------------------------

Result<void> AudioGraph::Impl::connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                                       const AudioNode& destinationNode,
                                       std::optional<unsigned int> destinationBusIndex) {
    // connectNodes needs structureMutex held. This entry point takes it, and
    // connect(configuration) calls connectNodes under a lock it already holds.
    const std::lock_guard<std::mutex> lock(structureMutex);
    return connectNodes(sourceNode, sourceBusIndex, destinationNode, destinationBusIndex);
}

// A missing bus index gets the lowest free bus. For the source, that is the first output with no
// connection in sourceBusUses; an output may feed several connections, but only when its index is
// given. For the destination, it is the first input not in fedDestinationBuses. Example: outputs 0
// and 1 with 0 in use picks 1.
Result<void> AudioGraph::Impl::connectNodes(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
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
    const auto named = [](const char* role, const AudioNode& node) {
        return std::string("Could not connect node because the ") + role + " node \"" + node.getObjectID() + "\" has ";
    };
    if (!sourceBusIndex) {
        const unsigned int outputs = sourceNode.getNumberOfOutputs();
        if (outputs == 0) {
            return Error(named("source", sourceNode) + "no output buses.");
        }
        for (unsigned int bus = 0; bus < outputs && !sourceBusIndex; ++bus) {
            if (sourceBusUses.count({sourceID, bus}) == 0) {
                sourceBusIndex = bus;
            }
        }
        if (!sourceBusIndex) {
            return Error(named("source", sourceNode) + "no available output buses: each of its " +
                         std::to_string(outputs) +
                         " feeds a connection already; give \"sourceBusIndex\" to feed one more from one of them.");
        }
    }
    if (!destinationBusIndex) {
        const unsigned int inputs = destinationNode.getNumberOfInputs();
        if (inputs == 0) {
            return Error(named("destination", destinationNode) + "no input buses.");
        }
        for (unsigned int bus = 0; bus < inputs && !destinationBusIndex; ++bus) {
            if (fedDestinationBuses.count({destinationID, bus}) == 0) {
                destinationBusIndex = bus;
            }
        }
        if (!destinationBusIndex) {
            return Error(named("destination", destinationNode) + "no available input buses: each of its " +
                         std::to_string(inputs) +
                         " is fed already, and an input bus takes one connection (mix signals with a Mixer first).");
        }
    }
    return connectAudioBuses(sourceID, *sourceBusIndex, destinationID, *destinationBusIndex);
}

// Returns the first error among the text fields, the bus indices and the node lookup. Finding the
// nodes and connecting them happen under one lock hold, so neither node can be removed in between.
Result<void> AudioGraph::Impl::connect(const TSAnyMap& connectionConfiguration) {
    const Result<std::string> sourceRead = textParameter(connectionConfiguration, "sourceNode", "connect");
    if (sourceRead.isError()) {
        return sourceRead.error();
    }
    const Result<std::string> destinationRead = textParameter(connectionConfiguration, "destinationNode", "connect");
    if (destinationRead.isError()) {
        return destinationRead.error();
    }
    const std::string& sourceID = sourceRead.value();
    const std::string& destinationID = destinationRead.value();
    std::optional<unsigned int> sourceBusIndex;
    std::optional<unsigned int> destinationBusIndex;
    // Each pair binds a key to the optional it fills. A key that is present but unreadable refuses
    // the whole connection. An absent key leaves the optional empty for connectNodes to choose.
    for (const auto& [key, index] : {std::pair{"sourceBusIndex", &sourceBusIndex},
                                     std::pair{"destinationBusIndex", &destinationBusIndex}}) {
        if (connectionConfiguration.hasKey(key)) {
            const Result<unsigned int> number = finiteNumberParameter<unsigned int>(connectionConfiguration, key, "connect");
            if (number.isError()) {
                return number.error();
            }
            *index = number.value();
        }
    }
    const AudioNode* source = nullptr;
    const AudioNode* destination = nullptr;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        source = findAudioNodeByID(sourceID);
        destination = findAudioNodeByID(destinationID);
        if (source != nullptr && destination != nullptr) {
            return connectNodes(*source, sourceBusIndex, *destination, destinationBusIndex);
        }
        if (buildHasCycle()) {
            return Error(cyclicRefusal);  // the earlier refusal, without logging this one
        }
    }
    // Built after the lock is released. It reads only the IDs, the null checks and the graph's own
    // object ID.
    return missingNodeError(sourceID, source, destinationID, destination);
}

// The tests shared by connecting and disconnecting, in their order; verb is "connect" or "disconnect".
std::optional<Error> AudioGraph::Impl::checkBusEdit(const std::string& verb, unsigned int sourceID,
                                                    unsigned int sourceBusIndex, unsigned int destinationID,
                                                    unsigned int destinationBusIndex) const {
    // Both index checks are strict: a node with 2 outputs accepts source buses 0 and 1, and
    // refuses 2. getNode only finds AudioNodes, so a plain Node fails as "does not exist".
    const std::string refusal = "Could not " + verb + " node because the ";
    if (started) {
        return Error(refusal + "audio graph is running.");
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
    // Another connection between the same two nodes keeps the edge after a refusal. The graph
    // has no cycle, so a new edge closes one exactly when its destination reaches its source.
    const bool edgeExisted = graph.hasDirectedEdge(sourceID, destinationID);
    if (!edgeExisted && !building && graph.hasDirectedPath(destinationID, sourceID)) {
        return Error(cyclicRefusal);
    }
    if (!graph.addEdge(sourceID, destinationID)) {
        return Error("Could not connect node due to an internal error.");
    }
    if (fedDestinationBuses.count({destinationID, destinationBusIndex}) != 0) {
        // The cycle check comes first, also when it waits for the whole configuration.
        const bool cyclic = buildHasCycle();
        if (!edgeExisted) {
            graph.removeEdge(sourceID, destinationID);
        }
        return Error(cyclic ? cyclicRefusal : "Could not connect node because the destination bus is already connected.");
    }
    // The connection is recorded only after every check has passed and the edge is in place.
    AudioGraphNodeConnection connection;
    connection.sourceNodeID = sourceID;
    connection.destinationNodeID = destinationID;
    connection.sourceBusIndex = sourceBusIndex;
    connection.destinationBusIndex = destinationBusIndex;
    addConnectionRecord(connection);
    return Result<void>();
}

// Four structures are kept in step: the connections list, the use count per source bus, the set of
// fed destination buses, and the use count per node pair. Example: A bus 0 feeding B buses 0 and 1
// gives sourceBusUses[{A,0}] = 2 and edgeUses[{A,B}] = 2.
void AudioGraph::Impl::addConnectionRecord(const AudioGraphNodeConnection& connection) {
    connections.push_back(connection);
    ++sourceBusUses[{connection.sourceNodeID, connection.sourceBusIndex}];
    fedDestinationBuses.insert({connection.destinationNodeID, connection.destinationBusIndex});
    ++edgeUses[{connection.sourceNodeID, connection.destinationNodeID}];
    ++structureVersion;
}

// Reverses addConnectionRecord for every structure except the connections list, which the caller
// erases from. The graph edge goes only when the pair's last connection goes: with edgeUses[{A,B}]
// = 2, forgetting one connection keeps the edge.
void AudioGraph::Impl::forgetConnectionRecord(const AudioGraphNodeConnection& connection) {
    // Assumes the key is present, which addConnectionRecord guarantees for every recorded
    // connection. It returns true only when the count reaches zero and the entry is erased.
    const auto release = [](auto& uses, const std::pair<std::uint32_t, std::uint32_t>& key) {
        const auto found = uses.find(key);
        if (--found->second != 0) {
            return false;
        }
        uses.erase(found);
        return true;
    };
    ++structureVersion;
    release(sourceBusUses, {connection.sourceNodeID, connection.sourceBusIndex});
    fedDestinationBuses.erase({connection.destinationNodeID, connection.destinationBusIndex});
    if (release(edgeUses, {connection.sourceNodeID, connection.destinationNodeID})) {
        graph.removeEdge(connection.sourceNodeID, connection.destinationNodeID);
    }
}

Result<void> AudioGraph::Impl::disconnect(const AudioNode& sourceNode, unsigned int sourceBusIndex,
                                          const AudioNode& destinationNode, unsigned int destinationBusIndex) {
    const std::lock_guard<std::mutex> lock(structureMutex);
    return disconnectNodes(sourceNode, sourceBusIndex, destinationNode, destinationBusIndex);
}

Result<void> AudioGraph::Impl::disconnectNodes(const AudioNode& sourceNode, unsigned int sourceBusIndex,
                                               const AudioNode& destinationNode, unsigned int destinationBusIndex) {
    // Refuses nodes not in this graph before any bus check, and passes graph IDs on to
    // disconnectAudioBuses.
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
    // Needs an exact match on all four fields. Because a destination bus takes at most one
    // connection, at most one record can match.
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& connection) {
        return connection.sourceNodeID == sourceID && connection.sourceBusIndex == sourceBusIndex &&
               connection.destinationNodeID == destinationID && connection.destinationBusIndex == destinationBusIndex;
    });
    if (found == connections.end()) {
        return Error("Could not disconnect node because the specified connection does not exist.");
    }
    // The record is forgotten before it is erased, because erasing would invalidate found.
    forgetConnectionRecord(*found);
    connections.erase(found);
    return Result<void>();
}

// ---- Data connections -------------------------------------------------------------------------------

Result<std::string> AudioGraph::Impl::addConnection(const TSAnyMap& connectionConfiguration) {
    // Any failure to read either field, whether missing or of the wrong type, becomes an error
    // naming that field.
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
    // Example: "lfo/events/tick" to "osc/actions/setFrequency" becomes addConnection("lfo", "osc",
    // "tick", "setFrequency"). Both addresses are parsed before either is reported, and the source
    // error comes first.
    const std::optional<DataAddress> from = readDataAddress(source);
    const std::optional<DataAddress> to = readDataAddress(destination);
    if (!from) {
        return Error("Could not read data connection source \"" + source + "\": it is \"<node>/events/<event>\".");
    }
    if (!to) {
        return Error("Could not read data connection destination \"" + destination +
                     "\": it is \"<node>/actions/<action>\".");
    }
    if (from->kind != "events" || to->kind != "actions") {
        return Error("Source must be of type 'events' and destination of type 'actions'.");
    }
    return addConnection(from->nodeID, to->nodeID, from->name, to->name);
}

Result<std::string> AudioGraph::Impl::addConnection(const std::string& sourceNodeID,
                                                    const std::string& destinationNodeID,
                                                    const std::string& eventName, const std::string& actionName) {
    // The addresses are rebuilt in slash form, so a connection given as "lfo.tick" in the
    // connections list and the same one given as "lfo/events/tick" count as duplicates.
    DataConnection connection;
    connection.source = sourceNodeID + "/events/" + eventName;
    connection.destination = destinationNodeID + "/actions/" + actionName;
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioGraph] Adding data connection: " + logSafe(connection.source) + " -> " +
                      logSafe(connection.destination));
    }
    const std::string duplicate = "A data connection with the same source and destination already exists.";
    // Copies of the holders keep both nodes alive while the lock is released to build the
    // listener.
    std::shared_ptr<Node> source;
    std::shared_ptr<Node> destination;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        if (dataConnectionAddresses.count({connection.source, connection.destination}) != 0) {
            return Error(duplicate);
        }
        const std::shared_ptr<Node>* sourceHolder = findHolderByID(sourceNodeID);
        if (sourceHolder == nullptr) {
            return Error("Could not find source node with ID: " + sourceNodeID);
        }
        const std::shared_ptr<Node>* destinationHolder = findHolderByID(destinationNodeID);
        if (destinationHolder == nullptr) {
            return Error("Could not find destination node with ID: " + destinationNodeID);
        }
        source = *sourceHolder;
        destination = *destinationHolder;
    }
    // Reading the destination's action descriptions calls it: outside the lock.
    EventEmitter::Listener listener = makeDataConnectionListener(destination, destinationNodeID, eventName, actionName);
    // The ID is drawn before the checks below, so a connection refused there still uses up an ID.
    connection.id = TessaronObjectStore::getInstance().generateConnectionID();
    connection.sourceNode = source.get();
    connection.destinationNode = destination.get();
    {
        // Either node may have left meanwhile, or the same connection been made.
        const std::lock_guard<std::mutex> lock(structureMutex);
        if (!hasNode(*source)) {
            return Error("Could not find source node with ID: " + sourceNodeID);
        }
        if (!hasNode(*destination)) {
            return Error("Could not find destination node with ID: " + destinationNodeID);
        }
        if (dataConnectionAddresses.count({connection.source, connection.destination}) != 0) {
            return Error(duplicate);
        }
        // Adding a listener never waits.
        connection.listenerID = source->addEventListener(eventName, std::move(listener));
        DataConnectionEntry entry;
        // Copies the DataConnection fields into the entry, which adds the source holder
        // removeConnection and detachNode need to remove the listener later.
        static_cast<DataConnection&>(entry) = connection;
        entry.sourceHolder = std::move(source);
        dataConnections.push_back(std::move(entry));
        dataConnectionAddresses.insert({connection.source, connection.destination});
        ++structureVersion;
        // Marks the published "dataConnections" value for rebuilding by the next
        // refreshDataConnectionsValue.
        dataConnectionsValueStale = true;
    }
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioGraph] Data connection created with ID: " + connection.id);
    }
    return makeSuccessResult<std::string>(connection.id);
}

// The record is erased under the lock, but the listener is removed after the lock is released. The
// moved-out holder keeps the source node alive until then.
Result<void> AudioGraph::Impl::removeConnection(const std::string& connectionID) {
    std::shared_ptr<Node> source;
    std::uint32_t listenerID = 0;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        const auto found =
            std::find_if(dataConnections.begin(), dataConnections.end(),
                         [&](const DataConnectionEntry& connection) { return connection.id == connectionID; });
        if (found == dataConnections.end()) {
            return Error("Could not find connection with ID: " + connectionID);
        }
        source = std::move(found->sourceHolder);
        listenerID = found->listenerID;
        dataConnectionAddresses.erase({found->source, found->destination});
        dataConnections.erase(found);
        ++structureVersion;
    }
    // Waits for a delivery running on another thread, so outside the lock.
    source->removeEventListener(listenerID);
    return Result<void>();
}

void AudioGraph::Impl::refreshDataConnectionsValue() {
    // exchange clears the flag and reads it in one step, so concurrent callers rebuild the list
    // only once per mark. The configuration value is set after structureMutex is released.
    if (dataConnectionsValueStale.exchange(false)) {
        TSAnyVector list;
        {
            const std::lock_guard<std::mutex> lock(structureMutex);
            list = getConnectionsConfig();
            // Records which structure state the published list was taken from.
            dataConnectionsValueVersion = structureVersion;
        }
        self.setConfigurationValue("dataConnections", TSAny(std::move(list)));
    }
}

// The caller holds structureMutex. Connections are listed in the order they were made.
TSAnyVector AudioGraph::Impl::getConnectionsConfig() const {
    TSAnyVector list;
    list.reserve(dataConnections.size());
    for (const DataConnection& connection : dataConnections) {
        list.push_back(TSAny(connection.toConfig()));
    }
    return list;
}

// The caller holds structureMutex. Each entry uses the keys connect(configuration) reads, with
// both bus indices filled in. getNode is dereferenced without a null check, relying on every
// recorded endpoint being an audio node: checkBusEdit required that, and detachNode drops every
// connection of a removed node.
TSAnyVector AudioGraph::Impl::getAudioConnectionsConfig() const {
    TSAnyVector list;
    list.reserve(connections.size());
    for (const AudioGraphNodeConnection& connection : connections) {
        TSAnyMap entry;
        entry.set("sourceNode", TSAny(getNode(connection.sourceNodeID)->getObjectID()));
        entry.set("sourceBusIndex", TSAny(static_cast<unsigned int>(connection.sourceBusIndex)));
        entry.set("destinationNode", TSAny(getNode(connection.destinationNodeID)->getObjectID()));
        entry.set("destinationBusIndex", TSAny(static_cast<unsigned int>(connection.destinationBusIndex)));
        list.push_back(TSAny(entry));
    }
    return list;
}

} // namespace tessaron
