#include "tessaron/engine/ManualGraphRenderer.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/Interleaving.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/ObjectRetirement.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/WaitUntil.h"
#include "tessaron/graph/AudioGraph.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessaron {

namespace {

// Interleaved blocks are copied through scratch of this size; it does not follow the graph.
constexpr unsigned int scratchChannels = 2;
constexpr unsigned int scratchFrames = 48000;

// Built once, so that looking a parameter up builds no key text per block.
const std::string numChannelsKey = "numChannels";
const std::string numFramesKey = "numFrames";
const std::string sampleRateKey = "sampleRate";
const std::string inputBufferKey = "inputBuffer";
const std::string outputBufferKey = "outputBuffer";
const std::string isInterleavedKey = "isInterleaved";

// The value under a required key, read in place. A missing key throws the map's own exception
// ("Key '<key>' not found in configuration").
const TSAny& requiredValue(const TSAnyMap& params, const std::string& key) {
    if (const TSAny* value = params.find(key)) {
        return *value;
    }
    static_cast<void>(params.at(key));  // throws
    throw std::logic_error("TSAnyMap::at accepted a missing key");
}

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
    explicit Impl(ManualGraphRenderer& self) : self(self) {}

    // Waits for a block that another thread is running (destruction from another thread); the
    // graph goes after that.
    ~Impl() { waitForBlock(); }

    Result<void> setGraph(const TSAny& value) {
        // The graph waits for this engine's block: never from inside it, however deeply nested.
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
        published.store(running.get());
        // A block that began before the store may still run on the previous graph.
        waitForBlock();
        std::shared_ptr<AudioGraph> replaced = current ? current->graph : nullptr;
        current = std::move(running);
        // A listener's facade call or a data connection may still be inside it on another thread.
        ObjectRetirement::retire(std::move(replaced));
        return Result<void>();
    }

    // Whether the last "graph" value built a graph that could not start.
    bool graphFailedToStart = false;

    Result<TSAny> getGraphID() {
        if (!current) {
            return Error("Audio graph is not set.");
        }
        return current->graph->getValue("objectID");
    }

    // Counts one block in and out; the caller holds a DeferredWork::BlockScope around it, so a
    // destruction handed in during the block runs only once the block is out. The blocks running
    // on one thread form a chain, innermost first: a listener of one engine's node may run another
    // engine's block.
    class Block {
    public:
        explicit Block(Impl& impl) : impl(impl), enclosing(runningBlock) {
            impl.blockEdges.fetch_add(1);
            runningBlock = this;
        }
        ~Block() {
            runningBlock = enclosing;
            impl.blockEdges.fetch_add(1);
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

    private:
        friend class Impl;
        Impl& impl;
        const Block* enclosing;
    };

    // Whether one of this engine's blocks is anywhere on this thread's chain.
    bool isRunningOnThisThread() const {
        for (const Block* block = runningBlock; block != nullptr; block = block->enclosing) {
            if (&block->impl == this) {
                return true;
            }
        }
        return false;
    }

    // Runs on the host's processing thread, inside a Block: no allocation but the answer, no lock.
    Result<TSAny> process(const TSAnyMap& params) {
        unsigned int channels = 0;
        unsigned int frames = 0;
        unsigned int sampleRate = 0;
        for (const auto& [key, number] : {std::pair{&numChannelsKey, &channels}, std::pair{&numFramesKey, &frames},
                                          std::pair{&sampleRateKey, &sampleRate}}) {
            const Result<unsigned int> read = finiteNumberFor<unsigned int>(*key, requiredValue(params, *key));
            if (read.isError()) {
                return read.error();
            }
            *number = read.value();
        }
        const RunningGraph* running = published.load();
        if (running == nullptr) {
            return Error("Audio graph is not set.");
        }
        AudioGraph* graph = running->graph.get();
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

    // A graph with what its blocks need to know of it, fixed while it runs.
    struct RunningGraph {
        std::shared_ptr<AudioGraph> graph;
        bool inputConnected = false;
        bool outputConnected = false;
    };

    // Control side: once this returns, a block that was running has ended, and every later one
    // sees what was published before. Waits at most one block (blocks of one engine never overlap).
    void waitForBlock() const {
        const std::uint64_t now = blockEdges.load();
        if (now % 2 != 0) {
            waitUntil([this, now] { return blockEdges.load() != now; });
        }
    }

    // The innermost block running on this thread, if any.
    static thread_local const Block* runningBlock;

    ManualGraphRenderer& self;
    // Declared first so that it is released last, after the scratch. Owned and replaced on
    // control threads; blocks read what is published.
    std::unique_ptr<const RunningGraph> current;
    std::atomic<const RunningGraph*> published{nullptr};
    // Counted up as a block begins and as it ends: odd while one runs.
    std::atomic<std::uint64_t> blockEdges{0};
    buffer::AudioData<float> inputScratch{scratchChannels, scratchFrames};
    buffer::AudioData<float> outputScratch{scratchChannels, scratchFrames};
};

thread_local const ManualGraphRenderer::Impl::Block* ManualGraphRenderer::Impl::runningBlock = nullptr;

ManualGraphRenderer::ManualGraphRenderer(const std::string& objectID, const TSAnyMap& configuration)
    : Engine(objectID), impl(std::make_unique<Impl>(*this)) {
    // Before any host's block could hand work off.
    DeferredWork::startHandOffThread();
    for (const auto& [key, value] : configuration) {
        const Result<void> applied = setValue(key, value);
        // An engine whose graph cannot start would answer every block with silence.
        if (applied.isError() && impl->graphFailedToStart) {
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
        return impl->process(params);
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
    return visit.engine->process(params);
}

} // namespace tessaron
