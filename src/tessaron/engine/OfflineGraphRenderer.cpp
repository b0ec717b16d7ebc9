#include "tessaron/engine/OfflineGraphRenderer.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBufferPool.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/ObjectRetirement.h"
#include "tessaron/core/PendingFile.h"
#include "tessaron/core/SaturatingCast.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/AudioNode.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/media/sources/AudioPlayerSynchronousFileSource.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/nodes/media/RecorderNode.h"
#include "tessaron/nodes/media/RecordingSpool.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"
#include "tessaron/sdk/NetworkCommandScope.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

constexpr std::uint32_t minRenderSampleRate = 1000;
constexpr std::uint32_t maxRenderSampleRate = 768000;
// The player's stereo scratch and the recorder's ring take blocks of at most this many frames.
constexpr std::uint32_t maxBlockFrames = 48000;
constexpr std::uint32_t maxPlayerChannels = 2;
constexpr std::uint32_t maxRecorderChannels = 64;
// Rate conversion, in the recorder and in a graph's own-rate stage, takes at most 2 channels.
constexpr std::uint32_t maxConvertedChannels = 2;

Error failure(std::string message) {
    Logger::error("[OfflineGraphRenderer] " + logSafe(message));
    return Error(std::move(message));
}

std::vector<OfflineGraphRenderer::AudioFile> filesOf(const TSAny& value) {
    std::vector<OfflineGraphRenderer::AudioFile> files;
    for (const TSAny& entry : TSAny::convert<TSAnyVector>(value)) {
        files.emplace_back(TSAny::convert<TSAnyMap>(entry));
    }
    return files;
}

// Paths from outside (values, configuration maps, the action) must name files inside the asset
// directories; the answer is the resolved path, or the error naming the refused one.
Result<void> confineOutputPaths(std::vector<OfflineGraphRenderer::AudioFile>& files) {
    for (OfflineGraphRenderer::AudioFile& file : files) {
        const Result<std::string> confined = TessaronSDK::getInstance().resolveAssetPath(file.filePath);
        if (confined.isError()) {
            return confined.error();
        }
        file.filePath = confined.value();
    }
    return Result<void>();
}

// Input paths as the render opens them (AudioPlayerNode::resolveFilePath): kept as given for the
// host; from a network command, resolved to the file inside the asset directories that was
// checked, so a link replaced later does not redirect the render. The error names a refused one.
Result<void> resolveInputPaths(std::vector<OfflineGraphRenderer::AudioFile>& files) {
    if (!NetworkCommandScope::isActive()) {
        return Result<void>();
    }
    for (OfflineGraphRenderer::AudioFile& file : files) {
        try {
            file.filePath = AudioPlayerNode::resolveFilePath(file.filePath);
        } catch (const std::exception& refused) {
            return Error(refused.what());
        }
    }
    return Result<void>();
}

// The answer of a render whose engine destroyEngine took meanwhile: it wrote no file.
Error stoppedByDestruction() {
    Logger::info("[OfflineGraphRenderer] A render stopped: its engine was destroyed.");
    return Error("The render was stopped: its engine was destroyed.");
}

// Checks that need no file, graph or node.
std::optional<Error> refuseFiles(const std::vector<OfflineGraphRenderer::AudioFile>& inputs,
                                 const std::vector<OfflineGraphRenderer::AudioFile>& outputs) {
    for (const auto& file : inputs) {
        if (file.numberOfChannels > maxPlayerChannels) {
            return failure("Input files play in at most 2 channels: " + file.filePath + " asks for " +
                           std::to_string(file.numberOfChannels) + ".");
        }
    }
    for (const auto& file : outputs) {
        if (file.codec != Codec::Wav) {
            return failure("Output files are written as wav only: " + file.filePath + " asks for " +
                           codecToString(file.codec) + ".");
        }
        if (file.numberOfChannels < 1 || file.numberOfChannels > maxRecorderChannels) {
            return failure("Output files record 1 to 64 channels: " + file.filePath + " asks for " +
                           std::to_string(file.numberOfChannels) + ".");
        }
    }
    return std::nullopt;
}

// The frames the source plays at the render rate.
std::uint64_t framesAtRate(const AudioPlayerSource& source, std::uint32_t renderRate) {
    const std::uint32_t sourceRate = source.getSampleRate();
    if (sourceRate == 0 || sourceRate == renderRate) {
        return source.getNumberOfFrames();
    }
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(source.getNumberOfFrames()) * renderRate /
                                                   sourceRate));
}

// A planar block of the render, attached to a bus.
struct Block {
    Block(std::uint32_t channels, std::uint32_t frames, std::uint32_t sampleRate)
        : storage(channels, frames), view(channels, frames, false, sampleRate, storage.getChannelPointers()) {}
    buffer::AudioData<float> storage;
    AudioBuffer<float> view;
};

// Stops a started graph when the render leaves, on every path.
class RunningGraph {
public:
    explicit RunningGraph(AudioGraph& graph) : graph(graph) {}
    ~RunningGraph() { stop(); }
    RunningGraph(const RunningGraph&) = delete;
    RunningGraph& operator=(const RunningGraph&) = delete;
    void stop() {
        if (graph.isRunning()) {
            static_cast<void>(graph.stop());
        }
    }

private:
    AudioGraph& graph;
};

// Takes the synchronized players and recorders the graph runs out of real time for a render,
// wherever they are held (in a subgraph's graph, wrapped by another node, at any depth), and gives
// each its mode back when the render leaves. Out of real time players convert their files before
// they play (blocks left silent for a converter thread would make every render different) and
// recorders write each block as it comes (a writer waking once a second would find its ring
// overflowed long before).
class OfflineNodes {
public:
    // Holds the members: another thread may remove one from the graph once the render has stopped
    // it, before the modes are put back.
    explicit OfflineNodes(const AudioGraph& graph) : members(graph.getNodeHolders()) {
        for (const std::shared_ptr<AudioNode>& node : members) {
            collect(*node);
            node->visitHeldNodes([this](Node& held) { collect(held); });
        }
        for (const auto& [player, realtime] : players) {
            player->setIsRealtime(false);
        }
        for (const auto& [recorder, realtime] : recorders) {
            recorder->switchWriterMode(false);
        }
    }
    ~OfflineNodes() {
        for (const auto& [player, realtime] : players) {
            player->setIsRealtime(realtime);
        }
        for (const auto& [recorder, realtime] : recorders) {
            recorder->switchWriterMode(realtime);
        }
        // A member removed meanwhile is freed once this thread has left its emissions and blocks
        // (a listener may render inside another engine's block).
        if (std::any_of(members.begin(), members.end(), [](const auto& member) { return member.use_count() == 1; })) {
            DeferredWork::runLater([held = std::move(members)]() mutable { held.clear(); });
        }
    }
    OfflineNodes(const OfflineNodes&) = delete;
    OfflineNodes& operator=(const OfflineNodes&) = delete;

private:
    void collect(Node& node) {
        if (auto* player = dynamic_cast<SynchronizedAudioPlayerNode*>(&node)) {
            players.emplace_back(player, player->getIsRealtime());
        } else if (auto* recorder = dynamic_cast<RecorderNode*>(&node)) {
            recorders.emplace_back(recorder, recorder->getIsRealtime());
        }
    }

    std::vector<std::shared_ptr<AudioNode>> members;
    std::vector<std::pair<SynchronizedAudioPlayerNode*, bool>> players;
    std::vector<std::pair<RecorderNode*, bool>> recorders;
};

} // namespace

OfflineGraphRenderer::AudioFile::AudioFile(std::string filePath, Codec codec, std::uint32_t numberOfChannels,
                                           std::uint32_t sampleRate)
    : filePath(std::move(filePath)), codec(codec), numberOfChannels(numberOfChannels), sampleRate(sampleRate) {}

OfflineGraphRenderer::AudioFile::AudioFile(const TSAnyMap& map) {
    for (const auto& [key, value] : map) {
        if (key == "codec") {
            codec = codecFromString(TSAny::convert<std::string>(value));
        } else if (key == "filePath") {
            filePath = TSAny::convert<std::string>(value);
        } else if (key == "numberOfChannels") {
            numberOfChannels = requireFiniteNumber<unsigned int>(key, value);
        } else if (key == "sampleRate") {
            sampleRate = requireFiniteNumber<unsigned int>(key, value);
        } else {
            Logger::warning("[OfflineGraphRenderer::AudioFile] Unknown parameter: " + logSafe(key));
        }
    }
}

class OfflineGraphRenderer::Impl {
public:
    // What a render takes at its start, copied under filesMutex: edits made meanwhile go to the
    // next render.
    struct Snapshot {
        std::shared_ptr<AudioGraph> graph;
        std::vector<AudioFile> inputFiles;
        std::vector<AudioFile> outputFiles;
    };

    Snapshot snapshot() const {
        const std::lock_guard<std::mutex> lock(filesMutex);
        return Snapshot{graph, inputFiles, outputFiles};
    }

    void append(std::vector<AudioFile> Impl::*list, const std::vector<AudioFile>& files) {
        const std::lock_guard<std::mutex> lock(filesMutex);
        (this->*list).insert((this->*list).end(), files.begin(), files.end());
    }

    // Held only to copy, append or swap: by values and actions on any thread, never during a render.
    mutable std::mutex filesMutex;
    std::vector<AudioFile> inputFiles;
    std::vector<AudioFile> outputFiles;
    std::shared_ptr<AudioGraph> graph;
    // A listener of another engine may set these while a control thread reads them.
    std::atomic<double> maxNumberOfSecondsToRender{0.0};
    std::atomic<std::uint32_t> sampleRate{0};
    std::atomic<std::uint32_t> bufferDurationMs{10};
    void* userPointer = nullptr;
    ProgressUpdateFunction progressUpdateFunction = nullptr;

    // The owner's destruction stops the render at its next block and keeps its files out.
    Result<void> render(Engine& owner, AudioGraph& graph, const std::vector<AudioFile>& inputs,
                        const std::vector<AudioFile>& outputs) const;
};

Result<void> OfflineGraphRenderer::Impl::render(Engine& owner, AudioGraph& graph, const std::vector<AudioFile>& inputs,
                                                const std::vector<AudioFile>& outputs) const {
    if (std::optional<Error> refusal = refuseFiles(inputs, outputs)) {
        return *refusal;
    }
    // Inputs stream from disk on this thread, a block at a time: a render runs faster than a
    // reader thread would refill, and never holds a whole decoded file. Declared before the
    // players, which use them until they go.
    std::vector<std::unique_ptr<AudioPlayerSynchronousFileSource>> sources;
    std::vector<std::unique_ptr<AudioPlayerNode>> players;
    for (const AudioFile& file : inputs) {
        std::string path;
        try {
            path = AudioPlayerNode::resolveFilePath(file.filePath);
        } catch (const std::exception& refused) {
            return failure(refused.what());
        }
        try {
            sources.push_back(std::make_unique<AudioPlayerSynchronousFileSource>(path, file.codec));
        } catch (const std::exception& error) {
            Logger::error("[OfflineGraphRenderer] " + logSafe(path) + ": " + logSafe(error.what()));
            return failure("Could not load input file: " + file.filePath);
        }
        auto player = std::make_unique<AudioPlayerNode>();
        player->setSource(sources.back().get());
        player->setNumberOfChannels(file.numberOfChannels != 0 ? file.numberOfChannels
                                                               : sources.back()->getNumberOfChannels());
        player->play();
        players.push_back(std::move(player));
    }

    // One reading of each setting for the whole render.
    const double secondsLimit = maxNumberOfSecondsToRender;
    const std::uint32_t blockMilliseconds = bufferDurationMs;
    std::uint32_t renderRate = sampleRate;
    if (players.empty()) {
        if (renderRate == 0) {
            return failure("sampleRate value must be set on an OfflineGraphRenderer when there are no input files");
        }
        if (secondsLimit == 0.0) {
            return failure("maxNumberOfSecondsToRender value must be set on an OfflineGraphRenderer to a non-zero "
                           "value when there are no input files");
        }
    } else if (renderRate == 0) {
        renderRate = players.front()->getSourceSampleRate();
    }
    if (renderRate < minRenderSampleRate || renderRate > maxRenderSampleRate) {
        return failure("The render sample rate must be between 1000 and 768000 Hz, got " + std::to_string(renderRate) +
                       ".");
    }
    const std::uint32_t frames = truncateSaturating<std::uint32_t>(blockMilliseconds * (renderRate / 1000.0));
    if (frames == 0) {
        return failure("A block of " + std::to_string(blockMilliseconds) + " ms at " + std::to_string(renderRate) +
                       " Hz holds no frame.");
    }
    for (const AudioFile& file : outputs) {
        const bool converts = file.sampleRate != 0 && file.sampleRate != renderRate;
        if (converts && file.numberOfChannels > maxConvertedChannels) {
            return failure("Output files of more than 2 channels are written at the render rate: " + file.filePath +
                           " asks for " + std::to_string(file.sampleRate) + " Hz.");
        }
    }

    const OfflineNodes offlineNodes(graph);
    const Result<void> started = graph.start();
    if (started.isError()) {
        return started;
    }
    RunningGraph running(graph);
    // Every block would be refused (and logged): the client learns why from the reply.
    const auto busCount = [](const char* side, unsigned int buses, std::size_t files, const char* key) {
        return failure("The graph has " + std::to_string(buses) + " " + side + " bus" + (buses == 1 ? "" : "es") +
                       " and the render " + std::to_string(files) + " " + side + " file" + (files == 1 ? "" : "s") +
                       " (\"" + key + "\"): give one file per bus.");
    };
    if (graph.isInputNodeConnected() && graph.getInputNode().getNumberOfOutputs() != players.size()) {
        return busCount("input", graph.getInputNode().getNumberOfOutputs(), players.size(), "inputFiles");
    }
    if (graph.isOutputNodeConnected() && graph.getOutputNode().getNumberOfInputs() != outputs.size()) {
        return busCount("output", graph.getOutputNode().getNumberOfInputs(), outputs.size(), "outputFiles");
    }
    const AudioBufferPool<float>* pool = graph.getAudioBufferPool();
    const std::uint32_t blockLimit =
        std::min(maxBlockFrames, pool != nullptr ? pool->getMaxNumberOfFrames() : maxBlockFrames);
    if (frames > blockLimit) {
        return failure("A block of " + std::to_string(frames) + " frames exceeds the " + std::to_string(blockLimit) +
                       " frames the graph can take.");
    }
    if (graph.hasOwnSampleRate()) {
        const auto wide = [](std::uint32_t channels) { return channels > maxConvertedChannels; };
        const bool wideInput = std::any_of(players.begin(), players.end(),
                                           [&](const auto& player) { return wide(player->getNumberOfChannels()); });
        const bool wideOutput = std::any_of(outputs.begin(), outputs.end(),
                                            [&](const AudioFile& file) { return wide(file.numberOfChannels); });
        if (wideInput || wideOutput) {
            return failure("A graph with its own sample rate takes at most 2 channels per bus.");
        }
    }

    // Every block's memory, before the loop.
    std::vector<std::unique_ptr<Block>> blocks;
    AudioBusVector inputBuses(static_cast<unsigned int>(players.size()));
    for (std::size_t i = 0; i < players.size(); ++i) {
        const std::uint32_t channels = players[i]->getNumberOfChannels();
        blocks.push_back(std::make_unique<Block>(channels, frames, renderRate));
        inputBuses.buses[i].setBuffer(&blocks.back()->view);
        AudioBusFormat format(renderRate, channels, frames);
        if (!players[i]->setBusFormat(format)) {
            return failure("The player of " + inputs[i].filePath + " refused " + format.toString());
        }
    }
    std::vector<std::unique_ptr<RecorderNode>> recorders;
    AudioBusVector outputBuses(static_cast<unsigned int>(outputs.size()));
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        const AudioFile& file = outputs[j];
        blocks.push_back(std::make_unique<Block>(file.numberOfChannels, frames, renderRate));
        outputBuses.buses[j].setBuffer(&blocks.back()->view);
        auto recorder =
            std::make_unique<RecorderNode>(file.sampleRate != 0 ? file.sampleRate : renderRate, file.numberOfChannels);
        AudioBusFormat format(renderRate, file.numberOfChannels, frames);
        if (!recorder->setBusFormat(format)) {
            const std::string reason = recorder->getFormatRefusal();
            return failure("The recorder of " + file.filePath + " refused " + format.toString() +
                           (reason.empty() ? "" : " (" + reason + ")"));
        }
        recorder->setIsRealtime(false);
        // The spools lie in the temporary directory, whatever the outputs' paths: the reason is
        // the same for every output.
        if (const Result<void> started = recorder->start(); started.isError()) {
            return failure(started.error().message);
        }
        recorders.push_back(std::move(recorder));
    }

    // The render is as long as the first input (at the render rate) or the limit, whichever is
    // shorter. The graph runs whole blocks; the recorders take only the frames up to the end, so
    // no padding of the last block reaches the files.
    std::uint64_t totalFrames = std::numeric_limits<std::uint64_t>::max();
    if (!sources.empty()) {
        totalFrames = framesAtRate(*sources.front(), renderRate);
    }
    if (secondsLimit != 0.0) {
        const double limitFrames = std::round(secondsLimit * renderRate);
        totalFrames = std::min(totalFrames, truncateSaturating<std::uint64_t>(limitFrames));
    }
    // Views of the last, shorter block, made before the loop. A render of whole blocks has none:
    // no block of 0 frames reaches a buffer or a node.
    const auto tailFrames = static_cast<std::uint32_t>(totalFrames % frames);
    std::vector<AudioBuffer<float>> tails;
    if (tailFrames != 0) {
        tails.reserve(outputs.size());
        for (std::size_t j = 0; j < outputs.size(); ++j) {
            AudioBuffer<float>& whole = *outputBuses.buses[j].getBuffer();
            tails.emplace_back(whole.getNumberOfChannels(), tailFrames, false, renderRate, whole.getWritePointer());
        }
    }
    std::uint64_t rendered = 0;
    for (std::uint32_t block = 0; rendered < totalFrames; ++block) {
        if (owner.isBeingDestroyed()) {
            return stoppedByDestruction();
        }
        for (std::size_t i = 0; i < players.size(); ++i) {
            players[i]->produce(inputBuses.buses[i]);
        }
        if (!graph.process(inputBuses, outputBuses)) {
            const std::string& reason = graph.getLastRefusal();
            return failure("The audio graph refused block " + std::to_string(block) +
                           (reason.empty() ? "." : ": " + reason));
        }
        const bool whole = totalFrames - rendered >= frames;
        for (std::size_t j = 0; j < recorders.size(); ++j) {
            if (whole) {
                recorders[j]->consume(outputBuses.buses[j]);
            } else {
                AudioBus tail(&tails[j]);
                recorders[j]->consume(tail);
            }
        }
        rendered += whole ? frames : tailFrames;
        if (progressUpdateFunction != nullptr) {
            progressUpdateFunction(block, userPointer);
        }
        if (block == std::numeric_limits<std::uint32_t>::max()) {
            break;
        }
    }
    running.stop();

    // Each file complete beside its destination first; then all moved in as one step against the
    // engine's destruction, so that none appears once destroyEngine has answered. Files not moved
    // in are removed as they go.
    std::vector<std::unique_ptr<PendingFile>> written(recorders.size());
    // Why each output was not written; empty for one that was.
    std::vector<std::string> unwrittenBecause(recorders.size());
    for (std::size_t j = 0; j < recorders.size(); ++j) {
        const Result<void> stopped = recorders[j]->stopIntoPendingFile(outputs[j].filePath, outputs[j].codec, written[j]);
        if (stopped.isError()) {
            unwrittenBecause[j] = stopped.error().message;
        }
    }
    const bool published = owner.publishUnlessDestroyed([&] {
        for (std::size_t j = 0; j < written.size(); ++j) {
            if (written[j]) {
                if (const Result<void> moved = RecordingSpool::moveIntoPlace(*written[j], outputs[j].filePath);
                    moved.isError()) {
                    unwrittenBecause[j] = moved.error().message;
                }
            }
        }
    });
    if (!published) {
        return stoppedByDestruction();
    }
    std::string unwritten;
    for (std::size_t j = 0; j < unwrittenBecause.size(); ++j) {
        if (!unwrittenBecause[j].empty()) {
            Logger::error("[OfflineGraphRenderer] Could not stop recorder.");
            unwritten += (unwritten.empty() ? "" : "; ") + outputs[j].filePath + ": " + unwrittenBecause[j];
        }
    }
    if (!unwritten.empty()) {
        return Error("Could not write output file: " + unwritten);
    }
    return Result<void>();
}

OfflineGraphRenderer::OfflineGraphRenderer(const std::string& objectID)
    : Engine(objectID), impl(std::make_unique<Impl>()) {}

OfflineGraphRenderer::OfflineGraphRenderer(const std::string& objectID, const TSAnyMap& configuration)
    : OfflineGraphRenderer(objectID) {
    for (const auto& [key, value] : configuration) {
        const Result<void> applied = setValue(key, value);
        // A graph that cannot start, a path outside the asset directories or a number that is not
        // finite makes an engine that could never render what it was asked to.
        if (applied.isError() && (key == "outputFiles" || key == "inputFiles" || key == "graph" ||
                                  applied.error().message == notFiniteNumberMessage(key))) {
            throw ConfigurationError(applied.error().message);
        }
    }
}

OfflineGraphRenderer::~OfflineGraphRenderer() = default;

Result<void> OfflineGraphRenderer::process(AudioGraph& graph, const std::vector<AudioFile>& inputFiles,
                                           const std::vector<AudioFile>& outputFiles) {
    // A listener of the graph's nodes may destroy this renderer: not before the render is done.
    const DeferredWork::Scope render;
    return impl->render(*this, graph, inputFiles, outputFiles);
}

Result<void> OfflineGraphRenderer::processGraph(AudioGraph& graph) {
    const DeferredWork::Scope render;
    const Impl::Snapshot files = impl->snapshot();
    return impl->render(*this, graph, files.inputFiles, files.outputFiles);
}

double OfflineGraphRenderer::getMaxNumberOfSecondsToRender() const { return impl->maxNumberOfSecondsToRender; }
void OfflineGraphRenderer::setMaxNumberOfSecondsToRender(double seconds) { impl->maxNumberOfSecondsToRender = seconds; }
std::uint32_t OfflineGraphRenderer::getSampleRate() const { return impl->sampleRate; }
void OfflineGraphRenderer::setSampleRate(std::uint32_t sampleRate) { impl->sampleRate = sampleRate; }
std::uint32_t OfflineGraphRenderer::getBufferDurationMs() const { return impl->bufferDurationMs; }
void OfflineGraphRenderer::setBufferDurationMs(std::uint32_t milliseconds) { impl->bufferDurationMs = milliseconds; }
void* OfflineGraphRenderer::getUserPointer() const { return impl->userPointer; }
void OfflineGraphRenderer::setUserPointer(void* userPointer) { impl->userPointer = userPointer; }
void OfflineGraphRenderer::setProgressUpdateFunction(ProgressUpdateFunction function) {
    impl->progressUpdateFunction = function;
}
std::vector<OfflineGraphRenderer::AudioFile> OfflineGraphRenderer::getInputFiles() const {
    return impl->snapshot().inputFiles;
}
std::vector<OfflineGraphRenderer::AudioFile> OfflineGraphRenderer::getOutputFiles() const {
    return impl->snapshot().outputFiles;
}
AudioGraph* OfflineGraphRenderer::getGraph() const {
    const std::lock_guard<std::mutex> lock(impl->filesMutex);
    return impl->graph.get();
}

Result<void> OfflineGraphRenderer::setValue(const std::string& key, const TSAny& value) {
    if (key == "maxNumberOfSecondsToRender") {
        const Result<double> seconds = finiteNumberFor<double>(key, value);
        if (seconds.isError()) {
            return seconds.error();
        }
        impl->maxNumberOfSecondsToRender = seconds.value();
    } else if (key == "sampleRate" || key == "bufferDurationMs") {
        const Result<unsigned int> number = finiteNumberFor<unsigned int>(key, value);
        if (number.isError()) {
            return number.error();
        }
        if (key == "sampleRate") {
            impl->sampleRate = number.value();
        } else {
            impl->bufferDurationMs = number.value();
        }
    } else if (key == "inputFiles") {
        std::vector<AudioFile> files = filesOf(value);
        const Result<void> resolved = resolveInputPaths(files);
        if (resolved.isError()) {
            return resolved;
        }
        impl->append(&Impl::inputFiles, files);
    } else if (key == "outputFiles") {
        std::vector<AudioFile> files = filesOf(value);
        const Result<void> confined = confineOutputPaths(files);
        if (confined.isError()) {
            return confined;
        }
        impl->append(&Impl::outputFiles, files);
    } else if (key == "graph") {
        // Renders start the graph themselves; one that cannot start is refused now, keeping the
        // previous.
        const Result<std::shared_ptr<AudioGraph>> created = createStartedGraph(value);
        if (created.isError()) {
            return created.error();
        }
        if (!created.value()) {
            return Error("Could not create audio graph.");
        }
        static_cast<void>(created.value()->stop());
        std::shared_ptr<AudioGraph> replaced;
        {
            const std::lock_guard<std::mutex> lock(impl->filesMutex);
            replaced = std::exchange(impl->graph, created.value());
        }
        // A render, a listener's facade call or a data connection may still be inside the old one on
        // another thread: it goes when the last of them lets go.
        ObjectRetirement::retire(std::move(replaced));
    } else {
        return Engine::setValue(key, value);
    }
    return Result<void>();
}

Result<TSAny> OfflineGraphRenderer::getValue(const std::string& key) {
    if (key == "maxNumberOfSecondsToRender") {
        return makeSuccessResult<TSAny>(TSAny(impl->maxNumberOfSecondsToRender));
    }
    return Engine::getValue(key);
}

Result<TSAny> OfflineGraphRenderer::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName != "process") {
        return Engine::callAction(actionName, params);
    }
    // Opened first: the call's own graph, a child of this renderer, goes before the renderer does.
    const DeferredWork::Scope render;
    // The graph, the files and the call's own graph are this render's until it ends, whoever sets
    // "graph" or appends files meanwhile.
    Impl::Snapshot taken = impl->snapshot();
    if (const TSAny* configuration = params.find("graph")) {
        std::shared_ptr<AudioGraph> callGraph =
            TessaronObjectFactory::createGraph(TSAny::convert<TSAnyMap>(*configuration), this);
        if (!callGraph) {
            return makeErrorResult<TSAny>("Could not create audio graph.");
        }
        taken.graph = std::move(callGraph);
    }
    // A call into the call's own graph that a listener made may outlive the render.
    struct CallGraphRetirement {
        std::shared_ptr<AudioGraph> graph;
        ~CallGraphRetirement() { ObjectRetirement::retire(std::move(graph)); }
    } callGraphRetirement{params.hasKey("graph") ? taken.graph : nullptr};
    if (!taken.graph) {
        return makeErrorResult<TSAny>("Audio graph is not set.");
    }
    // A link placed since the paths were set must not redirect the files.
    const Result<void> confined = confineOutputPaths(taken.outputFiles);
    if (confined.isError()) {
        return confined.toAny();
    }
    const Result<void> rendered = impl->render(*this, *taken.graph, taken.inputFiles, taken.outputFiles);
    if (rendered.isError()) {
        return rendered.toAny();
    }
    return makeSuccessResult<TSAny>(TSAny(true));
}

} // namespace tessaron
