#include "tessaron/engine/ManualGraphRenderer.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/Interleaving.h"
#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/ObjectRetirement.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/WaitUntil.h"
#include "tessaron/graph/AudioGraph.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

// Interleaved blocks are copied through scratch of this size; it does not follow the graph.
constexpr unsigned int scratchChannels = 2;
constexpr unsigned int scratchFrames = 48000;

// Built once, so that looking a parameter up builds no key text per block, and never destroyed:
// a host's thread may run blocks while the process exits.
const std::string& numChannelsKey = *new std::string("numChannels");
const std::string& numFramesKey = *new std::string("numFrames");
const std::string& sampleRateKey = *new std::string("sampleRate");
const std::string& inputBufferKey = *new std::string("inputBuffer");
const std::string& outputBufferKey = *new std::string("outputBuffer");
const std::string& isInterleavedKey = *new std::string("isInterleaved");

bool isBufferPointer(const TSAny& value) { return value.type() == TSAnyType::Pointer && value.toPtr() != nullptr; }

enum class Layout { Mono, Planar, Interleaved };

// The host's memory as it lies: one array (mono, interleaved) or an array of channel pointers.
AudioBuffer<float> hostView(void* pointer, Layout layout, unsigned int channels, unsigned int frames,
                            unsigned int sampleRate) {
    if (layout == Layout::Planar) {
        return AudioBuffer<float>(channels, frames, false, sampleRate, static_cast<float**>(pointer));
    }
    return AudioBuffer<float>(channels, frames, sampleRate, static_cast<float*>(pointer));
}

} // namespace

class ManualGraphRenderer::Impl {
public:
    // A graph with what its blocks need to know of it, fixed while it runs.
    struct RunningGraph {
        std::shared_ptr<AudioGraph> graph;
        bool inputConnected = false;
        bool outputConnected = false;
    };

    explicit Impl(ManualGraphRenderer& self) : self(self) {}

    // Waits for a block that another thread is running (destruction from another thread: the
    // engine is out of the store, so no block begins any more); the graphs go after that.
    ~Impl() {
        waitUntil([this] { return inUse.load() == nullptr; });
        const std::lock_guard<std::mutex> lock(handOverMutex);
        for (const RunningGraph* graph : replaced) {
            delete graph;
        }
        if (published.load() != &noGraph) {
            delete published.load();
        }
    }

    // Control threads, also a listener's facade call inside another engine's block: never waits
    // for a block. The new graph is published at once; the one it replaces is freed once no block
    // is on it, at this or a later replacement or at destruction.
    Result<void> setGraph(const TSAny& value) {
        // A listener of this engine's nodes would replace the graph its own block runs.
        if (isRunningOnThisThread()) {
            return Error("Cannot set the audio graph from inside one of its own blocks.");
        }
        const Result<std::shared_ptr<AudioGraph>> created = self.createStartedGraph(value);
        graphFailedToStart = created.isError();
        if (created.isError()) {
            return created.error();
        }
        if (!created.value()) {
            return Error("Could not create audio graph.");
        }
        // The structure is frozen while the graph runs, so the answers hold for every block.
        auto running = std::make_unique<const RunningGraph>(
            RunningGraph{created.value(), created.value()->isInputNodeConnected(), created.value()->isOutputNodeConnected()});
        std::shared_ptr<AudioGraph> previous;
        std::vector<const RunningGraph*> released;
        {
            const std::lock_guard<std::mutex> lock(handOverMutex);
            const RunningGraph* old = published.exchange(running.release());
            if (old != &noGraph) {
                previous = old->graph;
                replaced.push_back(old);
            }
            released = collectReleased();
        }
        // Out of the store at once, so that no facade call finds it; a block may still run on it.
        ObjectRetirement::retire(std::move(previous));
        release(std::move(released));
        return Result<void>();
    }

    // Whether the last "graph" value built a graph that could not start.
    std::atomic<bool> graphFailedToStart{false};

    Result<TSAny> getGraphID() {
        std::shared_ptr<AudioGraph> graph;
        {
            const std::lock_guard<std::mutex> lock(handOverMutex);
            graph = published.load()->graph;
        }
        if (!graph) {
            return Error("Audio graph is not set.");
        }
        return graph->getValue("objectID");
    }

    // One block of this engine: takes the published graph at its start and keeps it until its end,
    // announced in inUse, so that a replacement frees it only after the block. The caller holds a
    // DeferredWork::BlockScope around it, so a destruction handed in during the block runs only
    // once the block is out. The blocks running on one thread form a chain, innermost first: a
    // listener of one engine's node may run another engine's block. A block of an engine already
    // on the chain is refused: it neither announces nor takes a graph, so the enclosing block keeps
    // its graph and its announcement.
    // Runs on the host's processing thread: no allocation, no lock, no wait.
    class Block {
    public:
        explicit Block(Impl& impl) : impl(impl), enclosing(runningBlock) {
            if (impl.isOnChain(enclosing)) {
                return;
            }
            // Announced, then checked against what is published: a replacement that came between
            // the two is taken instead, so a replacement that finds inUse off its graph knows no
            // block will go onto it.
            const RunningGraph* graph = impl.published.load();
            for (;;) {
                impl.inUse.store(graph);
                const RunningGraph* now = impl.published.load();
                if (now == graph) {
                    break;
                }
                graph = now;
            }
            running = graph;
            runningBlock = this;
        }
        ~Block() {
            if (running == nullptr) {
                return;
            }
            runningBlock = enclosing;
            impl.inUse.store(nullptr, std::memory_order_release);
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

    private:
        friend class Impl;
        Impl& impl;
        const Block* enclosing;
        // Null for a refused block.
        const RunningGraph* running = nullptr;
    };

    // Whether one of this engine's blocks is anywhere on this thread's chain.
    bool isRunningOnThisThread() const { return isOnChain(runningBlock); }

    // Whether one of this engine's blocks is on the chain that ends with innermost.
    bool isOnChain(const Block* innermost) const {
        for (const Block* block = innermost; block != nullptr; block = block->enclosing) {
            if (&block->impl == this) {
                return true;
            }
        }
        return false;
    }

    // Runs on the host's processing thread, inside the Block: no allocation, no lock.
    Result<TSAny> process(const Block& block, const TSAnyMap& params) {
        if (block.running == nullptr) {
            return Error("Cannot run a block of this engine from inside one of its own blocks.");
        }
        unsigned int channels = 0;
        unsigned int frames = 0;
        unsigned int sampleRate = 0;
        for (const auto& [key, number] : {std::pair{&numChannelsKey, &channels}, std::pair{&numFramesKey, &frames},
                                          std::pair{&sampleRateKey, &sampleRate}}) {
            const TSAny* value = params.find(*key);
            if (value == nullptr) {
                return Error(missingParameterMessage(*key, "process"));
            }
            const Result<unsigned int> read = finiteNumberFor<unsigned int>(*key, *value);
            if (read.isError()) {
                return read.error();
            }
            *number = read.value();
        }
        const RunningGraph* running = block.running;
        AudioGraph* graph = running->graph.get();
        if (graph == nullptr) {
            return Error("Audio graph is not set.");
        }
        if (channels == 0 || frames == 0) {
            return Error("Parameters 'numChannels' and 'numFrames' must be greater than 0.");
        }
        const TSAny* input = params.find(inputBufferKey);
        const TSAny* output = params.find(outputBufferKey);
        if (input != nullptr && !isBufferPointer(*input)) {
            return Error("Parameter 'inputBuffer' must be a non-null buffer pointer.");
        }
        if (output != nullptr && !isBufferPointer(*output)) {
            return Error("Parameter 'outputBuffer' must be a non-null buffer pointer.");
        }
        Layout layout = Layout::Mono;
        if (channels > 1 && (input != nullptr || output != nullptr)) {
            const TSAny* interleaved = params.find(isInterleavedKey);
            layout = interleaved != nullptr && TSAny::convert<bool>(*interleaved) ? Layout::Interleaved : Layout::Planar;
        }
        if (layout == Layout::Interleaved && (channels > scratchChannels || frames > scratchFrames)) {
            return Error("Interleaved blocks are limited to 2 channels and 48000 frames.");
        }
        // Refused here, before the host's memory is read or written: the graph would refuse the
        // block, and clearing the output would write to memory the host may not have.
        const std::uint32_t maxFrames = graph->getMaxNumberOfBlockFrames(sampleRate);
        if (frames > maxFrames) {
            return Error("Parameter 'numFrames' (" + std::to_string(frames) + ") exceeds the " +
                         std::to_string(maxFrames) + " frames per block that the audio graph can process.");
        }

        // A side whose graph node is not connected gets no bus, and its scratch is not touched.
        AudioBuffer<float> inputView;
        AudioBuffer<float> outputView;
        const bool passInput = input != nullptr && running->inputConnected;
        const bool passOutput = output != nullptr && running->outputConnected;
        if (passInput) {
            inputView = makeInputBuffer(input->toPtr(), layout, channels, frames, sampleRate);
        }
        if (passOutput) {
            outputView = makeOutputBuffer(output->toPtr(), layout, channels, frames, sampleRate);
        }
        const bool processed = graph->processBuffer(passInput ? &inputView : nullptr, passOutput ? &outputView : nullptr);

        if (output != nullptr) {
            if (passOutput && processed) {
                copyOutputBuffer(outputView, output->toPtr(), layout);
            } else {
                // The graph wrote nothing: never hand the host stale samples.
                hostView(output->toPtr(), layout, channels, frames, sampleRate).clear();
            }
        }
        if (!processed) {
            // What the graph found wrong is in its log.
            return Error("The audio graph refused the block of " + std::to_string(channels) + " channels and " +
                         std::to_string(frames) + " frames at " + std::to_string(sampleRate) + " Hz.");
        }
        return makeSuccessResult<TSAny>(TSAny(true));
    }

private:
    AudioBuffer<float> makeInputBuffer(void* pointer, Layout layout, unsigned int channels, unsigned int frames,
                                       unsigned int sampleRate) {
        if (layout != Layout::Interleaved) {
            return hostView(pointer, layout, channels, frames, sampleRate);
        }
        buffer::deinterleaveSamples<float>(static_cast<const float*>(pointer), inputScratch.getChannelPointers(),
                                           channels, frames);
        return AudioBuffer<float>(channels, frames, false, sampleRate, inputScratch.getChannelPointers());
    }

    AudioBuffer<float> makeOutputBuffer(void* pointer, Layout layout, unsigned int channels, unsigned int frames,
                                        unsigned int sampleRate) {
        if (layout != Layout::Interleaved) {
            return hostView(pointer, layout, channels, frames, sampleRate);
        }
        return AudioBuffer<float>(channels, frames, false, sampleRate, outputScratch.getChannelPointers());
    }

    // Mono and planar views are the host's memory already: only interleaved blocks are copied.
    static void copyOutputBuffer(const AudioBuffer<float>& view, void* pointer, Layout layout) {
        if (layout == Layout::Interleaved) {
            buffer::interleaveSamples<float>(view.getReadPointer(), static_cast<float*>(pointer),
                                             view.getNumberOfChannels(), view.getNumberOfFrames());
        }
    }

    // Under handOverMutex: takes out the replaced graphs that no block is on. A block that is not
    // on one now never goes onto it (see Block), so this never waits.
    std::vector<const RunningGraph*> collectReleased() {
        std::vector<const RunningGraph*> released;
        const RunningGraph* onBlock = inUse.load();
        std::erase_if(replaced, [&](const RunningGraph* graph) {
            if (graph == onBlock) {
                return false;
            }
            released.push_back(graph);
            return true;
        });
        return released;
    }

    // Frees them once this thread has left its facade calls, emissions and blocks (on the
    // hand-off thread when the outermost is a block: a listener's call inside another engine's
    // block), never on a block's own path.
    static void release(std::vector<const RunningGraph*> released) {
        if (released.empty()) {
            return;
        }
        auto owned = std::make_shared<std::vector<std::unique_ptr<const RunningGraph>>>();
        for (const RunningGraph* graph : released) {
            owned->emplace_back(graph);
        }
        DeferredWork::runLater([owned = std::move(owned)] { owned->clear(); });
    }

    // The innermost block running on this thread, if any.
    static thread_local const Block* runningBlock;

    ManualGraphRenderer& self;
    // What a block finds before any graph is set: never freed, not even at exit.
    static const RunningGraph& noGraph;
    // The graph blocks take at their start: written under handOverMutex, read by blocks. Owned
    // (with the replaced ones) by this object.
    std::atomic<const RunningGraph*> published{&noGraph};
    // The graph the running block took, null between blocks.
    std::atomic<const RunningGraph*> inUse{nullptr};
    // Control side only, held to swap and to sort the replaced graphs: never by a block.
    std::mutex handOverMutex;
    // Replaced graphs a block may still be on.
    std::vector<const RunningGraph*> replaced;
    buffer::AudioData<float> inputScratch{scratchChannels, scratchFrames};
    buffer::AudioData<float> outputScratch{scratchChannels, scratchFrames};
};

const ManualGraphRenderer::Impl::RunningGraph& ManualGraphRenderer::Impl::noGraph = *new RunningGraph{};

thread_local const ManualGraphRenderer::Impl::Block* ManualGraphRenderer::Impl::runningBlock = nullptr;

ManualGraphRenderer::ManualGraphRenderer(const std::string& objectID, const TSAnyMap& configuration)
    : Engine(objectID), impl(std::make_unique<Impl>(*this)) {
    // Before any host's block could hand work off.
    DeferredWork::startHandOffThread();
    for (const auto& [key, value] : configuration) {
        const Result<void> applied = setValue(key, value);
        // An engine whose graph cannot start would answer every block with silence.
        if (applied.isError() && impl->graphFailedToStart.load()) {
            throw ConfigurationError(applied.error().message);
        }
    }
}

ManualGraphRenderer::~ManualGraphRenderer() = default;

Result<void> ManualGraphRenderer::setValue(const std::string& key, const TSAny& value) {
    if (key == "graph") {
        return impl->setGraph(value);
    }
    return Engine::setValue(key, value);
}

Result<TSAny> ManualGraphRenderer::getValue(const std::string& key) {
    if (key == "graph") {
        return impl->getGraphID();
    }
    return Engine::getValue(key);
}

Result<TSAny> ManualGraphRenderer::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "process") {
        // A listener of the graph's nodes may destroy this engine: not before the block is done.
        const DeferredWork::BlockScope deferral;
        const Impl::Block block(*impl);
        return impl->process(block, params);
    }
    return Engine::callAction(actionName, params);
}

Result<TSAny> ManualGraphRenderer::processStoredEngine(const std::string& objectURI, const TSAnyMap& params,
                                                       StoredObject& found) {
    // Opened before the block is counted in, so a destruction handed in meanwhile waits for it.
    const DeferredWork::BlockScope deferral;
    std::optional<Impl::Block> block;
    struct Visit {
        std::optional<Impl::Block>* block;
        Impl* engine = nullptr;
        StoredObject found = StoredObject::None;
    } visit{&block};
    TessaronObjectStore::getInstance().visitObjectByURI(
        objectURI,
        [](TessaronObject* object, void* context) {
            auto* into = static_cast<Visit*>(context);
            if (object == nullptr) {
                return;
            }
            into->found = StoredObject::OtherObject;
            // The type first: objects other than engines may be in the middle of destruction.
            if (object->getObjectType() != "engine") {
                return;
            }
            if (auto* engine = dynamic_cast<ManualGraphRenderer*>(object)) {
                into->block->emplace(*engine->impl);
                into->engine = engine->impl.get();
                into->found = StoredObject::ManualEngine;
            }
        },
        &visit);
    found = visit.found;
    if (found == StoredObject::None) {
        return Error("Could not find object with URI: " + objectURI);
    }
    if (found == StoredObject::OtherObject) {
        return Error("No manual engine is stored under " + objectURI + ".");
    }
    return visit.engine->process(*block, params);
}

} // namespace tessaron
