#include "tessaron/graph/AudioGraphImpl.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/graph/AudioNode.h"
#include "tessaron/graph/AudioProcessorNode.h"
#include "tessaron/graph/AudioSinkNode.h"
#include "tessaron/graph/AudioSourceNode.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// AudioGraph running: start and stop, the execution order, format negotiation, pooled buffers
// and blocks, and the own-rate stage.

namespace tessaron {


// ---- Start, stop and the execution order ----------------------------------------------------------

// Once `started` is set under the lock, every edit of nodes and audio connections is refused, so
// the rest of start reads the structure without the lock: other threads only read it meanwhile.
Result<void> AudioGraph::Impl::start() {
    Logger::debug("[AudioGraph] start");
    const std::lock_guard<std::mutex> run(runMutex);
    std::uint64_t poolBytes = 0;
    {
        const std::lock_guard<std::mutex> lock(structureMutex);
        if (!started) {
            poolBytes = std::uint64_t{connections.size()} * maxNumberOfChannels * maxNumberOfFrames * sizeof(float);
            started = poolBytes <= maxPoolBytes;
        }
    }
    if (running.load()) {
        return Error("Could not start audio graph because it is already running.");
    }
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
    inputNodeConnected = graph.hasOutNodes(inputGraphNodeID);
    outputNodeConnected = graph.hasInNodes(outputGraphNodeID);
    const unsigned int n = inputNodeConnected ? inputNode->getNumberOfOutputs() : 0;
    const unsigned int m = outputNodeConnected ? outputNode->getNumberOfInputs() : 0;
    inputBusFormats = std::make_unique<AudioBusFormatVector>(n);
    outputBusFormats = std::make_unique<AudioBusFormatVector>(m);
    buffersReady = false;
    loggedRefusal = Refusal::None;
    if (resampler) {
        resampler->setNumberOfBuses(n, m);
    }
    buildRunningTables();
    running.store(true);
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
    const std::lock_guard<std::mutex> run(runMutex);
    if (!running.load()) {
        return Error("[AudioGraph] Could not stop audio graph because it is not running.");
    }
    running.store(false);
    returnAllAudioBuffers();
    resetNodeStates();
    const std::lock_guard<std::mutex> lock(structureMutex);
    started = false;
    return Result<void>();
}

// Logs outside runMutex: a host's log destination may call back into the graph.
void AudioGraph::Impl::setProcessingConfig(unsigned int sampleRate, unsigned int bufferSize) {
    const char runningRefusal[] =
        "[AudioGraph] Could not change the processing configuration because the audio graph is running.";
    if (running.load()) {
        Logger::error(runningRefusal);
        return;
    }
    if (sampleRate != 0 && (sampleRate < minOwnSampleRate || sampleRate > maxOwnSampleRate)) {
        Logger::error("[AudioGraph] Could not change the processing configuration: sampleRate must be between " +
                      std::to_string(minOwnSampleRate) + " and " + std::to_string(maxOwnSampleRate) + ", got " +
                      std::to_string(sampleRate) + ".");
        return;
    }
    if (sampleRate != 0 && (bufferSize < 1 || bufferSize > maxOwnRateBufferSize)) {
        Logger::error("[AudioGraph] Could not change the processing configuration: bufferSize must be between 1 and " +
                      std::to_string(maxOwnRateBufferSize) + ", got " + std::to_string(bufferSize) + ".");
        return;
    }
    {
        const std::lock_guard<std::mutex> run(runMutex);
        // The stage may be in use on the audio thread while the graph runs.
        if (!running.load()) {
            resampler.reset();
            if (sampleRate != 0) {
                installResampler(sampleRate, bufferSize);
            }
            return;
        }
    }
    Logger::error(runningRefusal);  // started meanwhile
}

void AudioGraph::Impl::resetNodeStates() {
    executionPlan.clear();
    runningNodes.clear();
    nodeStates.clear();
}

// The order is the one of passes over the audio nodes in order of addition (ascending graph ID),
// each pass taking every node whose feeders are all taken, also earlier in the same pass; nodes
// joined to neither graph node, through edges either way, and nodes connected to nothing are
// left out. Computed without the passes: a node's pass is the largest over its feeders of the
// feeder's pass, plus one for a feeder added after it; the order is by pass, then by ID. Time and
// memory linear in the nodes and connections.
std::vector<std::uint32_t> AudioGraph::Impl::createNodeExecutionOrder() {
    std::unordered_set<std::uint32_t> joined{inputGraphNodeID, outputGraphNodeID};
    std::vector<std::uint32_t> pending{inputGraphNodeID, outputGraphNodeID};
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        for (const bool out : {true, false}) {
            for (const unsigned int n : out ? graph.getOutNodes(id) : graph.getInNodes(id)) {
                if (joined.insert(n).second) {
                    pending.push_back(n);
                }
            }
        }
    }
    // Kahn's order over the joined nodes, carrying each node's pass and its feeders still to come.
    std::unordered_map<std::uint32_t, std::uint32_t> passes;
    std::unordered_map<std::uint32_t, std::size_t> feedersToCome;
    for (const std::uint32_t id : joined) {
        const std::size_t feeders = graph.getInNodes(id).size();
        if (feeders == 0) {
            if (!graph.getOutNodes(id).empty()) {
                pending.push_back(id);
            }
        } else {
            feedersToCome[id] = feeders;
        }
    }
    std::uint32_t lastPass = 0;
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        const std::uint32_t pass = passes[id];
        lastPass = std::max(lastPass, pass);
        for (const unsigned int n : graph.getOutNodes(id)) {
            std::uint32_t& next = passes[n];
            next = std::max(next, pass + (id > n ? 1u : 0u));
            if (--feedersToCome.at(n) == 0) {
                pending.push_back(n);
            }
        }
    }
    // A node left with feeders to come lies behind a cycle, which connect refuses.
    std::vector<std::vector<std::uint32_t>> byPass(passes.empty() ? 0 : lastPass + 1);
    for (AudioNode* node : audioNodes) {
        const std::uint32_t id = nodeIDs.at(node);
        const auto found = passes.find(id);
        const auto waiting = feedersToCome.find(id);
        if (found != passes.end() && (waiting == feedersToCome.end() || waiting->second == 0)) {
            byPass[found->second].push_back(id);
        }
    }
    std::vector<std::uint32_t> order;
    order.reserve(passes.size());
    for (const std::vector<std::uint32_t>& pass : byPass) {
        order.insert(order.end(), pass.begin(), pass.end());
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

    // Which tiers each node not yet asked qualifies for, kept up to date: asking a node changes
    // only its own formats and those at the far ends of its connections.
    processQueue.clear();
    NegotiationCandidates candidates;
    std::vector<bool> queued(runningNodes.size(), false);
    for (const std::uint32_t id : nodeExecutionOrder) {
        updateCandidate(candidates, queued, id);
    }
    const auto enqueue = [&](std::uint32_t id) {
        processQueue.push_back(id);
        queued[id] = true;
        updateCandidate(candidates, queued, id);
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
        for (const AudioGraphNodeConnection* connection : entry.state->incomingConnections) {
            updateCandidate(candidates, queued, connection->sourceNodeID);
        }
        for (const AudioGraphNodeConnection* connection : entry.state->outgoingConnections) {
            updateCandidate(candidates, queued, connection->destinationNodeID);
        }
        ++i;
        if (i == processQueue.size()) {
            if (const std::optional<std::uint32_t> next = chooseNextNode(candidates)) {
                enqueue(*next);
            }
        }
    }
    return Result<void>();
}

// Tier 1: every format decided; 2: the inputs decided, not the outputs; 3: the outputs, not the
// inputs; 4: anything decided.
bool AudioGraph::Impl::qualifiesForTier(int tier, std::uint32_t id) const {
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
}

void AudioGraph::Impl::updateCandidate(NegotiationCandidates& candidates, const std::vector<bool>& queued,
                                       std::uint32_t id) const {
    for (int tier = 1; tier <= 4; ++tier) {
        std::set<std::uint32_t>& members = candidates[static_cast<std::size_t>(tier - 1)];
        if (!queued[id] && qualifiesForTier(tier, id)) {
            members.insert(id);
        } else {
            members.erase(id);
        }
    }
}

// The next node to ask once the queue has run dry: the one with the lowest ID in the best tier.
std::optional<std::uint32_t> AudioGraph::Impl::chooseNextNode(const NegotiationCandidates& candidates) const {
    for (const std::set<std::uint32_t>& members : candidates) {
        if (!members.empty()) {
            return *members.begin();
        }
    }
    return std::nullopt;
}

Result<void> AudioGraph::Impl::setAudioFormatForNode(RunningNode& entry) {
    AudioGraphNodeState& state = *entry.state;
    const auto because = [&entry] {
        const std::string reason = entry.node->getFormatRefusal();
        return reason.empty() ? std::string() : " (" + reason + ")";
    };
    if (entry.source != nullptr) {
        if (state.outputFormats) {
            if (!entry.source->setBusFormats(*state.outputFormats)) {
                return Error("Could not set bus formats for source node: " + entry.node->getDisplayName() +
                             " output bus formats: " + state.outputFormats->toString() + because());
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
                         " input bus formats: " + inputs.toString() + " output bus formats: " + outputs.toString() +
                         because());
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
                             " input bus formats: " + state.inputFormats->toString() + because());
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

void AudioGraph::Impl::noteRefusal(std::string reason) {
    Logger::error("[AudioGraph] " + logSafe(reason));
    lastRefusal = std::move(reason);
}

bool AudioGraph::Impl::logsRefusal(Refusal cause) {
    if (loggedRefusal == cause) {
        return false;
    }
    loggedRefusal = cause;
    return true;
}

bool AudioGraph::Impl::fitsThePool() {
    for (const AudioGraphNodeConnection& connection : connections) {
        const AudioBusFormat& format = *connection.sourceBusFormat;
        if (format.isSet() && (format.numberOfChannels > maxNumberOfChannels || format.numberOfFrames > maxNumberOfFrames)) {
            if (!logsRefusal(Refusal::Pool)) {
                return false;
            }
            noteRefusal("Negotiated format " + format.toString() + " of " +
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
            if (logsRefusal(Refusal::Frames)) {
                noteRefusal("Input number of frames must match output number of frames.");
            }
            return false;
        }
    }
    const bool trace = Logger::isEnabled(LogLevel::Trace);
    for (const RunningNode& entry : executionPlan) {
        if (trace) {
            Logger::trace("[AudioGraph] Setting buffer for " + logSafe(entry.node->getDisplayName()));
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
                    if (logsRefusal(Refusal::Buffer)) {
                        noteRefusal("Could not take a buffer for " + entry.node->getDisplayName() + " from the pool.");
                    }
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

namespace {

// The one frame count of the formats in the list: unset when they differ, a bus has no format,
// or the list has no buses.
std::optional<std::uint32_t> commonFrames(const AudioBusFormatList& formats, std::optional<std::uint32_t> frames) {
    for (unsigned int bus = 0; bus < formats.getNumberOfBuses(); ++bus) {
        const AudioBusFormat& format = formats.getBusFormat(bus);
        if (!format.isSet() || (frames && *frames != format.numberOfFrames)) {
            return std::nullopt;
        }
        frames = format.numberOfFrames;
    }
    return frames;
}

bool sameButFrames(const AudioBusFormatList& formats, const AudioBusFormatList& cache) {
    for (unsigned int bus = 0; bus < formats.getNumberOfBuses(); ++bus) {
        const AudioBusFormat& format = formats.getBusFormat(bus);
        const AudioBusFormat& cached = cache.getBusFormat(bus);
        if (format.sampleRate != cached.sampleRate || format.numberOfChannels != cached.numberOfChannels) {
            return false;
        }
    }
    return true;
}

void setFrames(AudioBusFormatVector* formats, std::uint32_t from, std::uint32_t to) {
    if (formats == nullptr) {
        return;
    }
    for (AudioBusFormat& format : formats->busFormats) {
        if (format.isSet() && format.numberOfFrames == from) {
            format.numberOfFrames = to;
        }
    }
}

} // namespace

// Runs on the audio thread. A caller that changes only its block length (the same rates and
// channel counts, every bus of one length) keeps the negotiated formats with the new length:
// nothing is allocated and no node's setBusFormats runs again, so ramps, timers, meters and
// players keep their state. Graphs in which a node changes the block length (a resampler), and
// nodes that refuse the length, go through full negotiation; false then.
bool AudioGraph::Impl::changeBlockLength(AudioBusList& inBuses, AudioBusList& outBuses) {
    if (inBuses.getNumberOfBuses() + outBuses.getNumberOfBuses() == 0) {
        return false;
    }
    const AudioBusFormatList& inFormats = inBuses.getFormat();
    const AudioBusFormatList& outFormats = outBuses.getFormat();
    const std::optional<std::uint32_t> newFrames = commonFrames(outFormats, commonFrames(inFormats, std::nullopt));
    const std::optional<std::uint32_t> oldFrames =
        commonFrames(*outputBusFormats, commonFrames(*inputBusFormats, std::nullopt));
    if (!newFrames || !oldFrames || *newFrames == *oldFrames || *newFrames > maxNumberOfFrames ||
        !sameButFrames(inFormats, *inputBusFormats) || !sameButFrames(outFormats, *outputBusFormats)) {
        return false;
    }
    for (const AudioGraphNodeConnection& connection : connections) {
        if (connection.sourceBusFormat == nullptr || connection.sourceBusFormat->numberOfFrames != *oldFrames) {
            return false;
        }
    }
    for (const RunningNode& entry : executionPlan) {
        if (!entry.node->acceptBlockLength(*newFrames)) {
            return false;
        }
    }
    for (const RunningNode& entry : executionPlan) {
        setFrames(entry.state->inputFormats.get(), *oldFrames, *newFrames);
        setFrames(entry.state->outputFormats.get(), *oldFrames, *newFrames);
    }
    returnAllAudioBuffers();
    if (!prepareBuffers(inBuses, outBuses)) {
        resetFormatCaches();
        return false;
    }
    *inputBusFormats = inFormats;
    *outputBusFormats = outFormats;
    return true;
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
        if (!logsRefusal(Refusal::InputBusCount)) {
            return false;
        }
        noteRefusal("Input AudioBusList's number of audio buses (" + std::to_string(inBuses.getNumberOfBuses()) +
                    ") must match AudioGraph's number of input buses (" +
                    std::to_string(inputNode->getNumberOfOutputs()) + ")");
        return false;
    }
    if (outputNodeConnected && outBuses.getNumberOfBuses() != outputNode->getNumberOfInputs()) {
        if (!logsRefusal(Refusal::OutputBusCount)) {
            return false;
        }
        noteRefusal("Output AudioBusList's number of audio buses (" + std::to_string(outBuses.getNumberOfBuses()) +
                    ") must match AudioGraph's number of output buses (" +
                    std::to_string(outputNode->getNumberOfInputs()) + ")");
        return false;
    }
    const CallerCheck inCheck = checkCallerBuses(inBuses, *inputBusFormats);
    const CallerCheck outCheck = checkCallerBuses(outBuses, *outputBusFormats);
    if (inCheck == CallerCheck::Interleaved || outCheck == CallerCheck::Interleaved) {
        if (logsRefusal(Refusal::Interleaved)) {
            noteRefusal("Interleaved buffers with more than one channel are not supported; pass planar buffers.");
        }
        return false;
    }
    // Unset caller formats equal an unset cache, so readiness is kept apart: no block runs nodes
    // before their buffers are handed out.
    const bool changed = inCheck == CallerCheck::Changed || outCheck == CallerCheck::Changed;
    if (changed) {
        loggedRefusal = Refusal::None;  // new formats, a refusal of them is news
    }
    if (!buffersReady || (changed && !changeBlockLength(inBuses, outBuses))) {
        AudioBusFormatList& inFormats = inBuses.getFormat();
        AudioBusFormatList& outFormats = outBuses.getFormat();
        if (Logger::isEnabled(LogLevel::Trace)) {
            Logger::trace("[AudioGraph] IO formats changed");
        }
        returnAllAudioBuffers();
        const Result<void> negotiated = setAudioFormatForAllNodes(inFormats, outFormats);
        if (negotiated.isError() && logsRefusal(Refusal::Formats)) {
            noteRefusal("Could not set audio formats for all nodes: " + negotiated.error().message);
        }
        if (negotiated.isError() || !fitsThePool() || !prepareBuffers(inBuses, outBuses)) {
            // The refused formats are cached (the buffers stay unready) so that the next block
            // tells them from new ones.
            resetFormatCaches();
            *inputBusFormats = inFormats;
            *outputBusFormats = outFormats;
            return false;
        }
        *inputBusFormats = inFormats;
        *outputBusFormats = outFormats;
        buffersReady = true;
        loggedRefusal = Refusal::None;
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
            Logger::trace("[AudioGraph] Executing " + logSafe(entry.node->getDisplayName()));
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
    // A listener inside a block may ask for another block of this graph: run, it would take over
    // the buffers and bus lists the running block still uses. A load and a store, not an exchange,
    // which would cost every block a locked instruction: a thread always sees its own marker.
    if (processing.load(std::memory_order_acquire)) {
        if (!reentryLogged.exchange(true)) {
            Logger::error("[AudioGraph] process is called while a block of the same audio graph is under way; the "
                          "block is refused.");
        }
        return false;
    }
    processing.store(true, std::memory_order_relaxed);
    struct EndOfBlock {
        std::atomic<bool>& processing;
        ~EndOfBlock() { processing.store(false, std::memory_order_release); }
    } const endOfBlock{processing};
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

void AudioGraph::Impl::installResampler(unsigned int sampleRate, unsigned int bufferSize) {
    resampler = std::make_unique<AudioGraphResampler>(static_cast<int>(sampleRate), static_cast<int>(bufferSize));
    resampler->setProcessCallback(
        [this](AudioBusList& inputs, AudioBusList& outputs) { return processInternal(inputs, outputs); });
}

} // namespace tessaron
