#include "tessaron/engine/AudioEngine.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBufferPool.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/PeriodicWorker.h"
#include "tessaron/core/WaitUntil.h"
#include "tessaron/engine/AudioIO.h"
#include "tessaron/engine/SecondaryOutput.h"
#include "tessaron/graph/AudioGraph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tessaron {

namespace {

// A graph with its own sample rate converts through a stage of at most 2 channels.
constexpr unsigned int ownRateStageChannels = 2;

const char* const wideResamplingText = "Secondary outputs of more than 2 channels must run at the primary sample rate.";

// How often a running engine looks for streams that stopped by themselves.
constexpr std::chrono::milliseconds watchInterval{50};

} // namespace

class AudioEngine::Impl {
public:
    using Snapshot = std::vector<SecondaryOutput*>;

    Impl(AudioAPI api, const StreamParameters& parameters, AudioDeviceBackendFactory factory)
        : backendFactory(std::move(factory)),
          audioIO(std::make_unique<AudioIO>(api, parameters, &Impl::audioProcessingCallback, this, backendFactory)),
          watcher(watchInterval, [this] { watchStreams(); }) {}

    static void audioProcessingCallback(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                                        unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
                                        unsigned int sampleRate, void* userData) {
        // A listener of the graph's nodes may destroy the engine that runs this stream: it is
        // stopped and deleted on the hand-off thread once the callback has returned, never here.
        const DeferredWork::BlockScope block;
        auto* self = static_cast<Impl*>(userData);
        self->process(inputs, numberOfInputChannels, outputs, numberOfOutputChannels, numberOfFrames, sampleRate);
        if (numberOfOutputChannels != 0 && outputs != nullptr) {
            self->feedSecondaryOutputs(outputs, numberOfOutputChannels, numberOfFrames, sampleRate);
        }
    }

    bool process(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                 unsigned int numberOfOutputChannels, unsigned int numberOfFrames, unsigned int sampleRate) {
        bool written = false;
        bool processed = false;
        if (processing.load() && numberOfFrames != 0) {
            const bool passInput = inputConnected && numberOfInputChannels != 0 && inputs != nullptr;
            const bool passOutput = outputConnected && numberOfOutputChannels != 0 && outputs != nullptr;
            AudioBuffer<float> input;
            AudioBuffer<float> output;
            if (passInput) {
                input = AudioBuffer<float>(numberOfInputChannels, numberOfFrames, false, sampleRate, inputs);
            }
            if (passOutput) {
                output = AudioBuffer<float>(numberOfOutputChannels, numberOfFrames, false, sampleRate, outputs);
            }
            if (passInput || passOutput) {
                processed = graph->processBuffer(passInput ? &input : nullptr, passOutput ? &output : nullptr);
                written = processed && passOutput;
            }
        }
        // Whatever the graph did not write plays as silence, never as a stale buffer.
        if (!written && numberOfOutputChannels != 0 && outputs != nullptr && numberOfFrames != 0) {
            AudioBuffer<float>(numberOfOutputChannels, numberOfFrames, false, sampleRate, outputs).clear();
        }
        return processed;
    }

    // Runs on the primary stream thread: walks the published list without a lock.
    void feedSecondaryOutputs(float** outputs, unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
                              unsigned int sampleRate) {
        walks.fetch_add(1);  // odd: a walk is in progress
        if (const Snapshot* list = published.load()) {
            for (SecondaryOutput* output : *list) {
                output->feed(outputs, numberOfOutputChannels, numberOfFrames, sampleRate);
            }
        }
        walks.fetch_add(1);
    }

    // Control side: once this returns, no walk that began before it is still running, and every
    // later walk sees what was published or flagged before it. Waits at most one block.
    void waitForWalk() const {
        const std::uint64_t now = walks.load();
        if (now % 2 == 0) {
            return;
        }
        waitUntil([this, now] { return walks.load() != now; });
    }

    // Under the mutex: publishes the list as it stands and frees the snapshot it replaces once
    // no walk can hold it.
    void publish() {
        auto snapshot = std::make_unique<Snapshot>();
        for (const auto& output : outputs) {
            snapshot->push_back(output.get());
        }
        published.store(snapshot.get());
        waitForWalk();
        publishedOwner = std::move(snapshot);
    }

    void stopSecondaryOutput(SecondaryOutput& output) {
        if (output.markStopped()) {
            waitForWalk();
            output.finishStop();
        }
    }

    Result<void> startSecondaryOutput(SecondaryOutput& output) {
        return output.start(audioIO->getAudioAPI(), backendFactory, primarySampleRate, primaryBlockFrames,
                            parameters.preferredBufferSize, streamName);
    }

    static void logStartFailure(const SecondaryOutput& output, const Error& error) {
        Logger::warning("[AudioEngine] Failed to start secondary output " + std::to_string(output.getID()) + ": " +
                        error.message);
    }

    // The watcher's round, on its own thread: a stream that stopped without being asked (its
    // audio server or device went away) is logged and leaves the running set. A lost primary
    // stream ends the run: its secondary outputs stop and its stream is closed; the graph stops
    // at the next stop, start or destruction, on a control thread.
    void watchStreams() {
        const std::lock_guard<std::mutex> streamLock(streamMutex);
        const std::lock_guard<std::mutex> lock(mutex);
        for (const auto& output : outputs) {
            if (output->hasStreamStopped()) {
                stopSecondaryOutput(*output);
                Logger::error("[AudioEngine] Secondary output " + std::to_string(output->getID()) +
                              " stopped by itself (its audio server or device is gone); it starts again with the "
                              "engine.");
            }
        }
        if (!running.load() || audioIO->isStreamRunning()) {
            return;
        }
        processing.store(false);
        for (const auto& output : outputs) {
            stopSecondaryOutput(*output);
        }
        audioIO->closeStream();
        stoppedByItself = true;
        Logger::error("[AudioEngine] The primary stream stopped by itself (its audio server or device is gone); "
                      "the engine is stopped.");
        // Last, so that whoever sees the engine stopped finds its streams closed and the loss logged.
        running.store(false);
        watcher.stop();
    }

    // Under streamMutex: stops the graph a run that ended by itself left started.
    Result<void> finishRunStoppedByItself() {
        stoppedByItself = false;
        const Result<void> stopped = graph->stop();
        if (stopped.isError()) {
            return Error("Could not stop audio graph: " + stopped.error().message);
        }
        return Result<void>();
    }

    // Whether the stream as completed carries more channels than the graph can run.
    Result<void> checkChannels(AudioGraph& runGraph) {
        const StreamParameters& completed = audioIO->getStreamParameters();
        const AudioBufferPool<float>* pool = runGraph.getAudioBufferPool();
        unsigned int limit = pool != nullptr ? pool->getMaxNumberOfChannels() : ownRateStageChannels;
        if (runGraph.hasOwnSampleRate()) {
            limit = std::min(limit, ownRateStageChannels);
        }
        const unsigned int channels = std::max(inputConnected ? completed.numberOfInputChannels : 0u,
                                               outputConnected ? completed.numberOfOutputChannels : 0u);
        if (channels > limit) {
            return Error("Could not start audio engine: the stream has " + std::to_string(channels) +
                         " channels but the graph runs at most " + std::to_string(limit) + ".");
        }
        return Result<void>();
    }

    AudioDeviceBackendFactory backendFactory;
    // Set by the control thread between runs.
    std::string streamName;
    std::atomic<bool> running{false};
    // Whether blocks reach the graph: from a start that passed every check until stop.
    std::atomic<bool> processing{false};
    AudioGraph* graph = nullptr;
    // Read once at start: the graph's structure queries are not for the audio thread.
    bool inputConnected = false;
    bool outputConnected = false;
    std::unique_ptr<AudioIO> audioIO;
    StreamParameters parameters;
    unsigned int primarySampleRate = 0;
    unsigned int primaryBlockFrames = 0;

    // Taken first by start and stop for their whole run, so that they take turns, the watcher's
    // start and stop included; the watcher and the stream threads never take it.
    std::mutex runMutex;
    // Orders start and stop against the watcher; taken before mutex.
    std::mutex streamMutex;
    // Under streamMutex: the primary stream stopped by itself and the graph is still started.
    bool stoppedByItself = false;
    // Runs watchStreams from a successful start until stop (or until it finds the primary lost).
    PeriodicWorker watcher;

    // Guarded by mutex (control threads and the watcher).
    std::mutex mutex;
    std::vector<std::unique_ptr<SecondaryOutput>> outputs;
    std::unique_ptr<Snapshot> publishedOwner;
    std::atomic<unsigned int> nextSecondaryOutputID{1};
    // What the primary stream thread walks, and its walk counter (odd while walking).
    std::atomic<const Snapshot*> published{nullptr};
    mutable std::atomic<std::uint64_t> walks{0};
};

AudioEngine::AudioEngine(AudioAPI api, const StreamParameters& parameters, AudioDeviceBackendFactory backendFactory)
    : impl(std::make_unique<Impl>(api, parameters, std::move(backendFactory))) {
    // Before any stream callback could hand work off.
    DeferredWork::startHandOffThread();
}

AudioEngine::~AudioEngine() {
    static_cast<void>(stop());
    const std::lock_guard<std::mutex> lock(impl->mutex);
    impl->published.store(nullptr);
    impl->outputs.clear();
    impl->audioIO.reset();
}

Result<void> AudioEngine::start(AudioGraph& graph, const StreamParameters& parameters) {
    const std::lock_guard<std::mutex> runLock(impl->runMutex);
    const std::lock_guard<std::mutex> streamLock(impl->streamMutex);
    if (impl->running.load()) {
        return Error("Start is called but the engine is already running");
    }
    if (impl->stoppedByItself) {
        const Result<void> finished = impl->finishRunStoppedByItself();
        if (finished.isError()) {
            return finished;
        }
    }
    impl->running.store(true);
    impl->parameters = parameters;
    impl->graph = &graph;
    const Result<void> started = graph.start();
    if (started.isError()) {
        impl->running.store(false);
        return started;
    }
    impl->inputConnected = graph.isInputNodeConnected();
    impl->outputConnected = graph.isOutputNodeConnected();
    const auto fail = [&](Error error) {
        impl->running.store(false);
        static_cast<void>(graph.stop());
        return Result<void>(std::move(error));
    };
    impl->audioIO->setStreamName(impl->streamName);
    const AudioErrorType opened = impl->audioIO->openStream(impl->inputConnected, impl->outputConnected, parameters);
    if (opened != AudioNoError) {
        return fail(Error("Could not start audio engine: " + AudioIO::errorTypeToString(opened)));
    }
    // Checked on the parameters as the stream completed them; until they are known to fit, the
    // stream's blocks play silence and never reach the graph.
    const Result<void> fits = impl->checkChannels(graph);
    if (fits.isError()) {
        impl->audioIO->closeStream();
        return fail(fits.error());
    }
    impl->processing.store(true);
    // Rates and blocks as the stream opened, not as preferred.
    impl->primarySampleRate = impl->audioIO->getCurrentOutputDevice() ? impl->audioIO->getSampleRate() : 0;
    impl->primaryBlockFrames = impl->audioIO->getBufferSize();

    std::vector<unsigned int> onPrimary;
    {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        const auto primaryOutput = impl->audioIO->getCurrentOutputDevice();
        for (const auto& output : impl->outputs) {
            if (primaryOutput && primaryOutput->id == output->getDevice().id) {
                onPrimary.push_back(output->getID());
            } else if (!output->isRunning()) {
                const Result<void> result = impl->startSecondaryOutput(*output);
                if (result.isError()) {
                    Impl::logStartFailure(*output, result.error());
                }
            }
        }
    }
    for (const unsigned int id : onPrimary) {
        static_cast<void>(removeSecondaryOutput(id));
    }
    // A watcher that ended on a lost primary stream is joined first: it asked to stop within its
    // last round, so it waits for nothing held here.
    impl->watcher.stop();
    impl->watcher.start();
    return Result<void>();
}

void AudioEngine::setStreamName(const std::string& name) {
    // Read by start under the first and by secondary outputs' starts under the second.
    const std::lock_guard<std::mutex> streamLock(impl->streamMutex);
    const std::lock_guard<std::mutex> lock(impl->mutex);
    impl->streamName = name;
}

Result<void> AudioEngine::stop() {
    const std::lock_guard<std::mutex> runLock(impl->runMutex);
    // Before streamMutex, which the watcher's round takes.
    impl->watcher.stop();
    const std::lock_guard<std::mutex> streamLock(impl->streamMutex);
    if (impl->stoppedByItself) {
        return impl->finishRunStoppedByItself();
    }
    if (!impl->running.load()) {
        return Error("Stop is called but the engine is not running");
    }
    impl->running.store(false);
    impl->processing.store(false);
    {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        for (const auto& output : impl->outputs) {
            impl->stopSecondaryOutput(*output);
        }
    }
    impl->audioIO->closeStream();
    const Result<void> stopped = impl->graph->stop();
    if (stopped.isError()) {
        return Error("Could not stop audio graph: " + stopped.error().message);
    }
    return Result<void>();
}

bool AudioEngine::getIsRunning() const { return impl->running.load(); }

Result<std::vector<SystemAudioDevice>> AudioEngine::getAudioDevices() { return impl->audioIO->getAudioDevices(); }
Result<std::vector<SystemAudioDevice>> AudioEngine::getInputDevices() { return impl->audioIO->getInputDevices(); }
Result<std::vector<SystemAudioDevice>> AudioEngine::getOutputDevices() { return impl->audioIO->getOutputDevices(); }

std::optional<SystemAudioDevice> AudioEngine::getCurrentInputDevice() const {
    return impl->audioIO->getCurrentInputDevice();
}

std::optional<SystemAudioDevice> AudioEngine::getCurrentOutputDevice() const {
    return impl->audioIO->getCurrentOutputDevice();
}

Result<unsigned int> AudioEngine::addSecondaryOutput(const SecondaryOutputConfig& config) {
    // The enumerated record, whatever else the request's map said.
    std::optional<SystemAudioDevice> device;
    if (config.device.isValid()) {
        Result<std::vector<SystemAudioDevice>> listed = impl->audioIO->getOutputDevices();
        if (listed.isError()) {
            return listed.error();
        }
        for (SystemAudioDevice& candidate : listed.value()) {
            if (candidate.id == config.device.id) {
                device = std::move(candidate);
            }
        }
    }
    if (!device || !device->hasOutputChannels()) {
        return Error("Invalid output device specified");
    }
    const auto primaryOutput = impl->audioIO->getCurrentOutputDevice();
    if (primaryOutput && primaryOutput->id == device->id) {
        return Error("Device is already used as primary output");
    }
    const unsigned int channels = config.numberOfChannels != 0 ? config.numberOfChannels : device->outputChannels;
    if (channels > AudioIO::maxNumberOfChannels) {
        return Error("A secondary output carries at most " + std::to_string(AudioIO::maxNumberOfChannels) +
                     " channels.");
    }
    const unsigned int primaryRate = impl->running.load() ? impl->primarySampleRate
                                     : primaryOutput     ? primaryOutput->preferredSampleRate
                                                         : 0;
    if (channels > 2 && primaryRate != 0 && device->preferredSampleRate != 0 &&
        device->preferredSampleRate != primaryRate) {
        return Error(wideResamplingText);
    }

    const std::lock_guard<std::mutex> lock(impl->mutex);
    for (const auto& output : impl->outputs) {
        if (output->getDevice().id == device->id) {
            return Error("Device is already used as secondary output");
        }
    }
    const unsigned int id = impl->nextSecondaryOutputID.fetch_add(1);
    impl->outputs.push_back(std::make_unique<SecondaryOutput>(id, *device, channels));
    SecondaryOutput& output = *impl->outputs.back();
    impl->publish();
    if (impl->running.load()) {
        const Result<void> started = impl->startSecondaryOutput(output);
        if (started.isError()) {
            Impl::logStartFailure(output, started.error());
        }
    }
    Logger::info("[AudioEngine] Added secondary output " + std::to_string(id) + " for device: " + device->name);
    return id;
}

Result<void> AudioEngine::removeSecondaryOutput(unsigned int id) {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    const auto found = std::find_if(impl->outputs.begin(), impl->outputs.end(),
                                    [id](const auto& output) { return output->getID() == id; });
    if (found == impl->outputs.end()) {
        return Error("Secondary output with ID " + std::to_string(id) + " not found");
    }
    impl->stopSecondaryOutput(**found);
    std::unique_ptr<SecondaryOutput> removed = std::move(*found);
    impl->outputs.erase(found);
    impl->publish();
    removed.reset();
    Logger::info("[AudioEngine] Removed secondary output " + std::to_string(id));
    return Result<void>();
}

void AudioEngine::clearSecondaryOutputs() {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    for (const auto& output : impl->outputs) {
        impl->stopSecondaryOutput(*output);
    }
    std::vector<std::unique_ptr<SecondaryOutput>> removed = std::move(impl->outputs);
    impl->outputs.clear();
    impl->publish();
    removed.clear();
    Logger::info("[AudioEngine] Cleared all secondary outputs");
}

std::vector<SystemAudioDevice> AudioEngine::getSecondaryOutputs() {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    std::vector<SystemAudioDevice> devices;
    for (const auto& output : impl->outputs) {
        devices.push_back(output->getDevice());
    }
    return devices;
}

bool AudioEngine::process(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                          unsigned int numberOfOutputChannels, unsigned int numberOfFrames, unsigned int sampleRate) {
    return impl->process(inputs, numberOfInputChannels, outputs, numberOfOutputChannels, numberOfFrames, sampleRate);
}

} // namespace tessaron
