#pragma once

// The implementation object of AudioGraph, shared by its three sources: AudioGraph.cpp (the
// object face), AudioGraphStructure.cpp (nodes, audio and data connections) and
// AudioGraphRunning.cpp (start, order, negotiation, buffers, blocks). Private to the graph.

#include "tessaron/audio/AudioBufferPool.h"
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphNodeConnection.h"
#include "tessaron/graph/AudioGraphNodeState.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/AudioGraphResampler.h"
#include "tessaron/graph/Graph.h"
#include "tessaron/graph/Node.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaron {


class AudioGraph::Impl {
public:
    // The graph's own nodes are the first two it adds, so their graph node IDs are fixed.
    static constexpr unsigned int inputGraphNodeID = 0;
    static constexpr unsigned int outputGraphNodeID = 1;

    // Sizes that drive allocation are bounded, so that a configuration from a remote client
    // cannot make the graph allocate gigabytes.
    static constexpr unsigned int maxBusCount = 64;
    static constexpr unsigned int maxChannelCount = 64;
    static constexpr unsigned int maxFrameCount = 192000;     // four seconds at 48 kHz
    static constexpr unsigned int maxOwnRateBufferSize = 48000; // one second at 48 kHz
    // An own sample rate the resampling stage can convert to and from device rates.
    static constexpr unsigned int minOwnSampleRate = 1000;
    static constexpr unsigned int maxOwnSampleRate = 768000;
    static constexpr std::uint64_t maxPoolBytes = 256ull * 1024 * 1024;

    explicit Impl(AudioGraph& self) : self(self) {}

    // Takes every data-connection listener off its source before any node is destroyed, so no
    // listener outlives the graph on a borrowed node (also when construction fails). The last
    // holder is destroying the graph: nobody else reaches the structure, and no lock is taken.
    ~Impl() {
        for (const DataConnectionEntry& connection : dataConnections) {
            connection.sourceHolder->removeEventListener(connection.listenerID);
        }
        dataConnections.clear();
    }

    // What a removal leaves to do once structureMutex is released: taking the data connections'
    // listeners off their sources (each may wait for a delivery running on another thread), then
    // letting go of the node (handed to retirement when the graph owned it).
    struct Removal {
        std::vector<std::pair<std::shared_ptr<Node>, std::uint32_t>> listeners;
        std::shared_ptr<Node> node;
        bool owned = false;
        void finish();
    };

    void construct(const std::string& id, const TSAnyMap& configuration);
    Result<void> configureGraph(const TSAnyMap& configuration);
    Result<void> configureConnections(const std::vector<TSAnyMap>& connectionList);

    // The entry points below take structureMutex themselves; the helpers that follow them (and
    // every other member function on the structure) expect the caller to hold it.
    Result<void> addNode(Node& node, bool takeOwnership);
    Result<std::string> addNode(const TSAnyMap& nodeConfiguration);
    Result<void> removeNode(Node& node);
    Node* getNodeByID(const std::string& objectID) const;
    AudioNode* getAudioNodeByID(const std::string& objectID) const;
    std::vector<AudioNode*> getAudioNodes() const;
    std::vector<std::shared_ptr<AudioNode>> getAudioNodeHolders() const;
    bool isInputNodeConnected() const;
    bool isOutputNodeConnected() const;

    Result<void> insertNode(std::shared_ptr<Node> holder, bool owned);
    // Takes the member out of every list; refusals as removeNode's.
    Result<void> detachNode(const Node& node, Removal& removal);
    bool hasNode(const Node& node) const { return nodeIDs.count(&node) != 0; }
    AudioNode* getNode(unsigned int graphNodeID) const;
    const std::shared_ptr<Node>* findHolderByID(const std::string& objectID) const;
    AudioNode* findAudioNodeByID(const std::string& objectID) const;
    // "Could not find source node "<id>" [nor destination node "<id>"] in audio graph "<id>".",
    // naming each ID that found no node (null).
    Error missingNodeError(const std::string& sourceID, const AudioNode* source, const std::string& destinationID,
                           const AudioNode* destination) const;

    Result<void> connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                         const AudioNode& destinationNode, std::optional<unsigned int> destinationBusIndex);
    Result<void> connect(const TSAnyMap& connectionConfiguration);
    Result<void> disconnect(const AudioNode& sourceNode, unsigned int sourceBusIndex, const AudioNode& destinationNode,
                            unsigned int destinationBusIndex);
    Result<void> connectNodes(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                              const AudioNode& destinationNode, std::optional<unsigned int> destinationBusIndex);
    Result<void> disconnectNodes(const AudioNode& sourceNode, unsigned int sourceBusIndex,
                                 const AudioNode& destinationNode, unsigned int destinationBusIndex);
    Result<void> connectAudioBuses(unsigned int sourceID, unsigned int sourceBusIndex, unsigned int destinationID,
                                   unsigned int destinationBusIndex);
    Result<void> disconnectAudioBuses(unsigned int sourceID, unsigned int sourceBusIndex, unsigned int destinationID,
                                      unsigned int destinationBusIndex);
    std::optional<Error> checkBusEdit(const std::string& verb, unsigned int sourceID, unsigned int sourceBusIndex,
                                      unsigned int destinationID, unsigned int destinationBusIndex) const;
    void addConnectionRecord(const AudioGraphNodeConnection& connection);
    // Drops the connection from the bus and edge indexes (and the edge when it was the last
    // connection between its nodes); the caller erases the record.
    void forgetConnectionRecord(const AudioGraphNodeConnection& connection);
    // While a configuration is built, cycles are checked once over the whole graph; true when a
    // connection made so far would have been refused as closing one.
    bool buildHasCycle() const { return building && graph.isCyclic(); }

    Result<std::string> addConnection(const std::string& sourceNodeID, const std::string& destinationNodeID,
                                      const std::string& eventName, const std::string& actionName);
    Result<std::string> addConnection(const TSAnyMap& connectionConfiguration);
    Result<std::string> addConnectionByAddresses(const std::string& source, const std::string& destination);
    Result<void> removeConnection(const std::string& connectionID);
    TSAnyVector getConnectionsConfig() const;
    TSAnyVector getAudioConnectionsConfig() const;
    // Takes structureMutex for the copy; the caller holds valuesMutex.
    void refreshDataConnectionsValue();

    Result<TSAny> getState(const TSAnyMap& params);
    Result<TSAny> getConfiguration(const TSAnyMap& params);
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
    void setProcessingConfig(unsigned int sampleRate, unsigned int bufferSize);
    void buildRunningTables();
    void resetNodeStates();
    std::vector<std::uint32_t> createNodeExecutionOrder();
    Result<void> setAudioFormatForAllNodes(AudioBusFormatList& callerInputFormats,
                                           AudioBusFormatList& callerOutputFormats);
    // The nodes not yet asked during a negotiation, by the tier of chooseNextNode they qualify for.
    using NegotiationCandidates = std::array<std::set<std::uint32_t>, 4>;
    bool qualifiesForTier(int tier, std::uint32_t id) const;
    void updateCandidate(NegotiationCandidates& candidates, const std::vector<bool>& queued, std::uint32_t id) const;
    std::optional<std::uint32_t> chooseNextNode(const NegotiationCandidates& candidates) const;
    Result<void> setAudioFormatForNode(RunningNode& entry);
    enum class Refusal { None, InputBusCount, OutputBusCount, Interleaved, Formats, Pool, Frames, Buffer };
    // Whether a refusal of this cause is logged now; remembers it as logged.
    bool logsRefusal(Refusal cause);
    // Logs a block's refusal and keeps its text for getLastRefusal.
    void noteRefusal(std::string reason);
    bool fitsThePool();
    bool prepareBuffers(const AudioBusList& inBuses, const AudioBusList& outBuses);
    void returnAllAudioBuffers();
    void resetFormatCaches();
    bool changeBlockLength(AudioBusList& inBuses, AudioBusList& outBuses);
    enum class CallerCheck { Unchanged, Changed, Interleaved };
    static CallerCheck checkCallerBuses(const AudioBusList& buses, const AudioBusFormatList& cache);
    bool process(AudioBusList& inBuses, AudioBusList& outBuses);
    bool processInternal(AudioBusList& callerInBuses, AudioBusList& callerOutBuses);
    void executeNodes();

    AudioGraph& self;

    // ---- Threads -------------------------------------------------------------------------------
    // Guards the structure: the members and their indexes, the audio and data connections and
    // their indexes, `graph`, `started`, `building` and `memberIndex`. Held only for a lookup, a
    // copy or the short edit itself: never while a node's action runs, a listener removal waits,
    // a node is destroyed or a thread is waited for. Never taken by a block.
    mutable std::mutex structureMutex;
    // One start, stop or setProcessingConfig at a time; taken before structureMutex.
    std::mutex runMutex;
    // Written under valuesMutex, so that the "nodes", "connections" and "dataConnections" values
    // and the state or configuration read from them come from one snapshot; taken before
    // structureMutex.
    std::mutex valuesMutex;
    // Under structureMutex: set as start begins, cleared once stop has ended; edits of nodes and
    // audio connections are refused while it is set, so that start and the blocks read the
    // structure without the lock.
    bool started = false;
    // Under structureMutex: counts the edits, so that values written from a walk's copy are never
    // overwritten by an older copy (each value's version is read and written under valuesMutex,
    // and dataConnectionsValueVersion by refreshDataConnectionsValue under both).
    std::uint64_t structureVersion = 0;
    std::uint64_t nodesValueVersion = 0;
    std::uint64_t dataConnectionsValueVersion = 0;
    // The tables are built and blocks may run: set at the end of start, cleared as stop begins.
    std::atomic<bool> running{false};
    // A block is under way: another one begun inside it (by a listener of its nodes) is refused
    // instead of taking over the buffers and buses the first one still uses. Written only by the
    // thread that runs the blocks. reentryLogged: such a refusal has been logged once.
    std::atomic<bool> processing{false};
    std::atomic<bool> reentryLogged{false};

    std::uint32_t maxNumberOfChannels = 2;
    std::uint32_t maxNumberOfFrames = 48000;
    // Read when the graph is built: how deep it lies inside other graphs (see GraphNestingScope).
    unsigned int nestingDepth = 0;
    std::unique_ptr<AudioGraphInputNode> inputNode;
    std::unique_ptr<AudioGraphOutputNode> outputNode;
    Graph graph;
    std::vector<AudioNode*> audioNodes;
    // Every member's holder, in order of addition: the owned ones delete their node, the borrowed
    // ones (and the graph's own two nodes) do not. A walk copies them, so that a node removed
    // meanwhile lives until the walk lets go.
    std::vector<std::shared_ptr<Node>> nodes;
    std::unordered_set<const Node*> ownedNodes;
    std::map<const Node*, std::uint32_t> nodeIDs;
    std::unordered_map<std::uint32_t, AudioNode*> audioNodesByGraphID;
    std::vector<AudioGraphNodeConnection> connections;
    // The record and its source's holder, so that its listener is taken off outside the lock.
    struct DataConnectionEntry : DataConnection {
        std::shared_ptr<Node> sourceHolder;
    };
    std::vector<DataConnectionEntry> dataConnections;
    // Indexes of the records above, so that no connection is made by scanning the others:
    // connections per (source node, output bus), the fed (destination node, input bus) pairs,
    // connections per (source node, destination node), and the data connections' addresses.
    std::map<std::pair<std::uint32_t, std::uint32_t>, unsigned int> sourceBusUses;
    std::set<std::pair<std::uint32_t, std::uint32_t>> fedDestinationBuses;
    std::map<std::pair<std::uint32_t, std::uint32_t>, unsigned int> edgeUses;
    std::set<std::pair<std::string, std::string>> dataConnectionAddresses;
    // While configureGraph runs: the cycle check waits for the whole configuration, and members
    // are found by object ID through an index (the first member of each ID, as the scans answer).
    bool building = false;
    // A data connection was added since the "dataConnections" value was last written; it is
    // written once a build ends or when the configuration is read, not per connection, which
    // would cost a graph grown one connection at a time the square of its connections. Atomic: a
    // listener may read the configuration (and so write the value) while a control thread does.
    std::atomic<bool> dataConnectionsValueStale{false};
    struct MemberIndex {
        std::unordered_map<std::string, const std::shared_ptr<Node>*> nodes;
        std::unordered_map<std::string, AudioNode*> audioNodes;
    };
    std::unique_ptr<MemberIndex> memberIndex;
    std::unique_ptr<AudioBufferPool<float>> audioBufferPool;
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
    // The cause of the last refusal logged. A caller that keeps its buses is refused on every
    // block: each cause is logged once until the caller's formats change, a block is accepted, the
    // graph restarts or another cause is logged.
    Refusal loggedRefusal = Refusal::None;
    // The text of the last refusal logged; written and read by the thread that runs the blocks.
    std::string lastRefusal;
    // What a direction without buses receives.
    AudioBusArray<0> noInputBuses;
    AudioBusArray<0> noOutputBuses;
    AudioBusFormatVector noFormats{0};
};

} // namespace tessaron
