#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBufferPool.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

class AudioGraphInputNode;
class AudioGraphOutputNode;
class AudioNode;
class AudioProcessorNode;
class AudioSinkNode;
class AudioSourceNode;
class Node;

// An addressable object (type "graph") holding nodes, the audio connections between their buses
// and the data connections that turn one node's event into another node's action call. Every
// graph has two nodes of its own, "inputNode" and "outputNode", through which the caller's audio
// enters and leaves.
//
// Ownership: the graph holds its members by shared ownership. It owns the nodes it creates from
// configurations and those handed over with takeOwnership: whoever uses one (a walk of the
// structure, a data connection's delivery) holds it, and the last holder frees it. It only borrows
// the others (takeOwnership false, from a C++ host), whose lifetime stays the host's affair: they
// must outlive their membership and every call the host lets reach them.
//
// Running: start freezes the structure (node states, execution order, a pool of one buffer per
// connection); each block then runs the nodes in order on pooled buffers shared between
// connected buses. The order holds only the nodes joined to "inputNode" or "outputNode" by a path
// of connections (taken either way): any other node is never run, while the block still succeeds
// (a Manual engine's "process" answers true). Formats are negotiated at the first block and
// again whenever the caller's formats change. With its own "sampleRate" the graph runs at that
// rate in blocks of "bufferSize" frames behind a resampling stage.
//
// Threads. The structure (members, audio and data connections, their indexes) may be read and
// edited from several threads at once, a listener's facade call on an audio thread beside a
// control thread's: it sits under the graph's own lock, held only for a lookup, a copy or the
// short edit itself, never while a node's action runs, a listener removal waits, a node is freed
// or another thread is waited for. Every edit is whole when the lock is released, so a reader
// never sees half of one. A walk (getState, getConfiguration, getNodeHolders) copies the members'
// holders under the lock and reads them outside it: a node removed meanwhile is freed when the walk
// lets go. Nodes and audio connections are edited only while the graph is not started; start
// marks it started under the lock, so an edit either ends before start reads the structure or is
// refused. start, stop and setProcessingConfig run one at a time (their own lock), from any
// thread; process and processBuffer run on one processing thread at a time (a block begun inside
// another is refused, never run inside it), and whoever drives
// the graph keeps blocks apart from start, stop and setProcessingConfig and keeps the graph alive
// while a block runs. A block takes no lock, allocates nothing with unchanged formats and looks
// nothing up: the tables it walks are built at start. Data connections may be added and removed
// at any time; their listeners run on the thread that emits the source node's event (often the
// audio thread), holding the destination for the call. hasOwnSampleRate and
// getMaxNumberOfBlockFrames read the own-rate stage without a lock: not beside
// setProcessingConfig.
class TESSARON_API AudioGraph : public TessaronObject {
public:
    // One data connection: "<source node ID>/events/<event>" to "<destination node ID>/actions/<action>".
    struct TESSARON_API DataConnection {
        std::string id;
        std::string source;
        std::string destination;
        std::uint32_t listenerID = 0;
        // The nodes it joins, kept so that removal never re-parses the addresses (IDs may contain
        // "/" and may repeat). Not owned; members of the graph while the connection exists.
        Node* sourceNode = nullptr;
        Node* destinationNode = nullptr;

        // {"id", "source", "destination"}.
        TSAnyMap toConfig() const;
    };

    // Builds the graph from its configuration ("numberOfInputs", "numberOfOutputs",
    // "maxNumberOfChannels", "maxNumberOfFrames", "sampleRate", "bufferSize", "nodes",
    // "connections", "dataConnections"); unknown keys are logged and skipped. Throws
    // std::runtime_error when the content cannot be built or a size is out of its bounds, and the
    // map's exceptions for missing or mistyped values; no graph exists then.
    AudioGraph(const std::string& id, const TSAnyMap& configuration);
    AudioGraph(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames, unsigned int sampleRate,
               unsigned int bufferSize);
    // 2 channels, 48000 frames, no own sample rate.
    AudioGraph();
    // Stops a running graph and takes every data-connection listener off its nodes before any
    // member is destroyed. Owned nodes are destroyed; borrowed ones are left alone.
    ~AudioGraph() override;

    AudioGraphInputNode& getInputNode() const;
    AudioGraphOutputNode& getOutputNode() const;

    Result<void> addNode(Node& node, bool takeOwnership);
    // Creates the node through TessaronObjectFactory (parented to this graph) and takes it over;
    // answers its object ID. The type IDs "Tessaron.GraphInput" and "Tessaron.GraphOutput" name
    // the graph's own nodes. "Missing 'type' parameter in addNode action." without "type".
    Result<std::string> addNode(const TSAnyMap& nodeConfiguration);
    // Removes the node with its audio and data connections; hands it to ObjectRetirement when the
    // graph owns it (whoever still holds it keeps it alive). Its data connections' listeners are
    // taken off before this returns (or, inside an emission, once this thread has left it).
    Result<void> removeNode(Node& node);

    // Every member that carries audio, in order of addition, copied under the lock. The pointers
    // stay valid while the graph is started (no removal then) or while the caller otherwise knows
    // the members stay; getNodeHolders keeps them alive.
    std::vector<AudioNode*> getNodes() const;
    std::vector<std::shared_ptr<AudioNode>> getNodeHolders() const;
    // The first member with that object ID, or null; valid as getNodes' pointers are.
    Node* getNodeByID(const std::string& objectID) const;
    AudioNode* getAudioNodeByID(const std::string& objectID) const;

    // An absent bus index takes the lowest bus that no connection uses on that side.
    Result<void> connect(const AudioNode& sourceNode, std::optional<unsigned int> sourceBusIndex,
                         const AudioNode& destinationNode, std::optional<unsigned int> destinationBusIndex);
    // {"sourceNode", "destinationNode", optional "sourceBusIndex", "destinationBusIndex"}, nodes by
    // object ID; a node key missing is answered as an action's missing parameter, and a node the
    // graph lacks with "Could not find source node "<id>" [nor destination node "<id>"] in audio
    // graph "<id>".".
    Result<void> connect(const TSAnyMap& connectionConfiguration);
    bool connect(const AudioSourceNode& sourceNode, const AudioProcessorNode& destinationNode);
    bool connect(const AudioSourceNode& sourceNode, const AudioSinkNode& destinationNode);
    bool connect(const AudioProcessorNode& sourceNode, const AudioProcessorNode& destinationNode);
    bool connect(const AudioProcessorNode& sourceNode, const AudioSinkNode& destinationNode);
    Result<void> disconnect(const AudioNode& sourceNode, unsigned int sourceBusIndex,
                            const AudioNode& destinationNode, unsigned int destinationBusIndex);

    // Answers the new connection's ID ("connection" and a process-wide number).
    Result<std::string> addConnection(const std::string& sourceNodeID, const std::string& destinationNodeID,
                                      const std::string& eventName, const std::string& actionName);
    // {"source", "destination"} addresses, "<node>/events/<event>" and "<node>/actions/<action>";
    // one of another form is refused naming it. The event and action names are not checked (a
    // node may emit events and answer actions it does not describe).
    Result<std::string> addConnection(const TSAnyMap& connectionConfiguration);
    // Takes the listener off the source node; once this returns the action is no longer called.
    Result<void> removeConnection(const std::string& connectionID);

    // Adds nothing to the object's own values.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;
    // "getState" (refreshing the "nodes", "connections" and "dataConnections" values), the
    // "dataConnections" value refreshed for "getConfiguration" after a data connection was added,
    // and the editing actions "addNode", "removeNode", "connect", "disconnect", "addConnection",
    // "removeConnection"; everything else goes to TessaronObject. A missing or mistyped parameter
    // is answered naming it and the action (ActionParameters.h).
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // Refuses a pool of more than 256 MiB (connections x channels x frames x 4 bytes).
    Result<void> start();
    Result<void> stop();
    bool isRunning() const;
    // Whether the graph's input node feeds (output node is fed by) some node.
    bool isInputNodeConnected() const;
    bool isOutputNodeConnected() const;
    // Whether the graph runs at its own sample rate, behind a stage of at most 2 channels.
    bool hasOwnSampleRate() const;
    // The most frames per channel a caller's block at that sample rate may carry: the graph's
    // "maxNumberOfFrames", or with its own sample rate what the resampling stage can queue of
    // blocks at that rate (0 for a rate it cannot convert, or a shape it does not run). The stage's
    // answer depends on which graph nodes are connected: ask once the graph is started.
    std::uint32_t getMaxNumberOfBlockFrames(std::uint32_t sampleRate) const;
    // Replaces the own-rate stage (sample rate 0: none). Refused, logged, while the graph runs,
    // for a sampleRate outside 1000..768000 and for a bufferSize outside 1..48000; a refused call
    // keeps the current stage.
    void setProcessingConfig(unsigned int sampleRate, unsigned int bufferSize);

    // One block. The caller's buses carry planar buffers with one sample rate and frame count per
    // direction; a list for an unconnected graph node is ignored. False (logged) when the graph is
    // not running or the block is refused; the caller's output is then not written. A block begun
    // inside another block of this graph (by a listener of its nodes) is refused at once, logged
    // the first time, and leaves the running block untouched (so is one on another thread that
    // finds a block under way, though keeping threads apart stays the driver's affair).
    // Runs on the processing thread: allocates only when the formats change.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses);
    // process over one bus per non-null buffer.
    bool processBuffer(AudioBuffer<float>* input, AudioBuffer<float>* output);
    // Why a block was refused, as logged at the first refusal of its kind ("Could not set audio
    // formats for all nodes: ..."); empty before any. Kept by the thread that runs the blocks: read
    // it there, after a block that answered false.
    const std::string& getLastRefusal() const;

    // For diagnostics and tests: the graph node IDs in processing order (set by start), and the
    // buffer pool of the last start (null before the first).
    const std::vector<unsigned int>& getNodeExecutionOrder() const;
    const AudioBufferPool<float>* getAudioBufferPool() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
