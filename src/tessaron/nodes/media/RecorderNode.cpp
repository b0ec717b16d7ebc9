#include "tessaron/nodes/media/RecorderNode.h"

#include "tessaron/audio/AudioAccessGuard.h"
#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/AudioRingBuffer.h"
#include "tessaron/audio/Interleaving.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/core/Counter.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/PendingFile.h"
#include "tessaron/core/RepeatedWarning.h"
#include "tessaron/media/AudioEncoding.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/media/RecordingSpool.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace tessaron {

namespace {

namespace key = description::key;

constexpr std::uint32_t ringFrames = 144000;
// Frames the writer moves through its scratch at a time.
constexpr std::uint32_t pieceFrames = 8192;
// The converter's own limits: 2 channels, 96000 frames.
constexpr std::uint32_t converterChannels = 2;
constexpr std::uint32_t converterFrames = 96000;
constexpr std::uint32_t maxRecordedChannels = 64;
constexpr std::chrono::milliseconds longestWriterWait{1000};

// Numbers the spool files of all recorders of the process: 1, 2, 3, ...
Counter temporaryFileCounter;

// Sets this process's spool names apart from those of other processes sharing the directory,
// including an earlier process that had the same ID. Never destroyed: a recorder may be made
// while the process exits.
const std::string& processTag() {
    static const auto& tag = *new std::string([] {
        std::random_device device;
        char text[32];
        std::snprintf(text, sizeof(text), "%ld-%08x", static_cast<long>(::getpid()),
                      static_cast<unsigned int>(device()));
        return std::string(text);
    }());
    return tag;
}

std::string newSpoolPath() {
    const std::string name =
        "tmp_recording_" + std::to_string(temporaryFileCounter.getNext()) + "_" + processTag();
    return (std::filesystem::path(TessaronSDK::getTemporaryDirectoryPath()) / name).string();
}

std::uint32_t checkedChannels(std::uint32_t channels) {
    if (channels < 1 || channels > maxRecordedChannels) {
        throw std::out_of_range("numberOfRecordedChannels must be between 1 and 64, got " + std::to_string(channels) +
                                ".");
    }
    return channels;
}

} // namespace

class RecorderNode::Impl {
public:
    Impl(std::uint32_t recordingSampleRate, std::uint32_t channels)
        : channels(checkedChannels(channels)),
          recordingSampleRate(recordingSampleRate),
          interleavedScratch(channels, pieceFrames),
          spool(newSpoolPath()) {}

    ~Impl() { stopWriter(); }

    Result<void> start() {
        std::lock_guard<std::mutex> control(controlMutex);
        if (recording.load()) {
            return Result<void>();
        }
        {
            // Neither the writer nor a block is inside the ring or the spool while they are reset.
            std::lock_guard<std::mutex> spoolLock(spoolMutex);
            AudioAccessGuard::ControlScope scope(guard);
            allocateForMode();
            if (ring) {
                ring->clear();
            }
            if (conversion) {
                conversion->converter.reset();
            }
            converterResetPending.store(false);
            if (const Result<void> opened = spool.open(); opened.isError()) {
                Logger::error("[RecorderNode] Could not start recording: " + logSafe(opened.error().message));
                return Error("Could not start recording: " + opened.error().message);
            }
            blockArrived.store(false);
        }
        if (realtime.load()) {
            startWriter();
        }
        recording.store(true);
        return Result<void>();
    }

    // The error says why nothing was saved.
    Result<void> stop(const std::string& path, Codec codec) {
        std::lock_guard<std::mutex> control(controlMutex);
        if (!recording.load()) {
            return Error("not recording");
        }
        std::unique_ptr<PendingFile> written;
        Result<void> saved = finish(path, codec, written);
        if (saved.isSuccess()) {
            saved = RecordingSpool::moveIntoPlace(*written, path);
        }
        if (saved.isSuccess()) {
            Logger::info("[RecorderNode] Successfully saved recording to " + logSafe(path));
        } else {
            logUnsaved(path, saved.error());
        }
        return saved;
    }

    Result<void> stopIntoPendingFile(const std::string& path, Codec codec, std::unique_ptr<PendingFile>& written) {
        std::lock_guard<std::mutex> control(controlMutex);
        if (!recording.load()) {
            return Error("not recording");
        }
        const Result<void> saved = finish(path, codec, written);
        if (saved.isError()) {
            logUnsaved(path, saved.error());
        }
        return saved;
    }

    // False while recording.
    bool setRealtime(bool toRealtime) {
        std::lock_guard<std::mutex> control(controlMutex);
        if (recording.load()) {
            return false;
        }
        realtime.store(toRealtime);
        return true;
    }

    void switchMode(bool toRealtime) {
        std::lock_guard<std::mutex> control(controlMutex);
        if (!recording.load() || realtime.load() == toRealtime) {
            realtime.store(toRealtime);
            return;
        }
        {
            // Neither the writer nor a block is draining the ring when its drainer changes.
            std::lock_guard<std::mutex> spoolLock(spoolMutex);
            AudioAccessGuard::ControlScope scope(guard);
            if (!toRealtime) {
                // The ring stays: blocks still pass through it and empty it themselves (consume).
                appendFromRing();
                realtime.store(false);
                return;
            }
            realtime.store(true);
            allocateForMode();  // a recording started out of real time has no ring yet
        }
        startWriter();
    }

    // Why the last negotiation refused the input; empty when it did not.
    std::string formatRefusal() const {
        if (const std::uint32_t given = refusedChannels.load(); given != 0) {
            return "it records " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                   " and its input has " + std::to_string(given) + ": set \"numberOfRecordedChannels\" to " +
                   std::to_string(given);
        }
        if (refusedConversion.load()) {
            return "it converts the rate of at most " + std::to_string(converterChannels) + " channels";
        }
        return std::string();
    }

    bool setBusFormat(AudioBusFormat& input) {
        std::uint32_t rate = recordingSampleRate.load();
        if (rate == 0) {
            rate = input.sampleRate;
            recordingSampleRate.store(rate);
        }
        if (input.numberOfChannels != channels) {
            refusedChannels.store(input.numberOfChannels);
            return false;
        }
        refusedChannels.store(0);
        // The rate blocks will come at: an offline recording decides by it whether it converts.
        if (input.sampleRate != 0 && inputSampleRate.exchange(input.sampleRate) != input.sampleRate) {
            converterResetPending.store(true);
        }
        if (channels > converterChannels && rate != input.sampleRate) {
            Logger::error("[RecorderNode] Converting the sample rate of more than 2 channels is not supported: " +
                          input.toString() + " to " + std::to_string(rate) + " Hz.");
            refusedConversion.store(true);
            return false;
        }
        refusedConversion.store(false);
        return true;
    }

    // Audio thread: no lock, no allocation; a dropped block is only counted, the ring's consumer
    // logs it.
    void consume(const AudioBuffer<float>& buffer) {
        const std::uint32_t rate = buffer.getSampleRate();
        if (rate != inputSampleRate.load(std::memory_order_relaxed)) {
            inputSampleRate.store(rate, std::memory_order_relaxed);
            // The converter belongs to whoever appends; it resets before its next conversion.
            converterResetPending.store(true);
        }
        AudioAccessGuard::AudioScope scope(guard);
        if (!scope.entered() || !recording.load()) {
            return;
        }
        blockArrived.store(true, std::memory_order_relaxed);
        const std::uint32_t frames = buffer.getNumberOfFrames();
        if (buffer.getNumberOfChannels() != channels || buffer.getIsInterleaved()) {
            return;  // refused at negotiation; never a part of another shape
        }
        if (!ring) {
            appendBlock(buffer);  // offline: this thread is the writer
            return;
        }
        if (ring->getAvailableFramesToProduce() >= frames) {
            ring->produce(buffer, frames);
        } else {
            lastDroppedFrames.store(frames, std::memory_order_relaxed);
            unreportedDrops.fetch_add(1, std::memory_order_relaxed);
        }
        if (!realtime.load(std::memory_order_relaxed)) {
            appendFromRing();
        }
    }

private:
    struct Conversion {
        buffer::AudioData<float> scratch{converterChannels, converterFrames};
        Resampler converter{converterChannels, converterFrames};
    };

    // Control thread, no block running. Real time takes the ring its writer drains and a converter
    // for whatever rate the device brings; offline, blocks go straight to the spool and the
    // converter exists only when the negotiated rate is not the file's.
    void allocateForMode() {
        if (realtime.load()) {
            if (!ring) {
                ring = std::make_unique<AudioRingBuffer<float>>(ringFrames, channels, false);
                planarScratch = std::make_unique<buffer::AudioData<float>>(channels, pieceFrames);
            }
        } else {
            ring.reset();
            planarScratch.reset();
        }
        if (!conversion && (realtime.load() || inputSampleRate.load() != fileSampleRate())) {
            conversion = std::make_unique<Conversion>();
        }
    }

    // The frames' rate in the file: the recording rate, or the input's when none was set.
    std::uint32_t fileSampleRate() const {
        const std::uint32_t rate = recordingSampleRate.load();
        return rate != 0 ? rate : inputSampleRate.load();
    }

    // Control lock held, recording: ends the recording and writes its file beside path into
    // written, not yet moved in; the error says why nothing was written.
    Result<void> finish(const std::string& path, Codec codec, std::unique_ptr<PendingFile>& written) {
        // The writer stays out of the ring and the spool until they are closed.
        std::lock_guard<std::mutex> spoolLock(spoolMutex);
        recording.store(false);
        // A block that saw the recording still on finishes before anything below touches the ring.
        { AudioAccessGuard::ControlScope scope(guard); }
        appendFromRing();
        const Result<void> saved = save(path, codec, written);
        spool.close();
        return saved;
    }

    Result<void> save(const std::string& path, Codec codec, std::unique_ptr<PendingFile>& written) {
        if (!canEncodeAudio(codec)) {
            return Error("the codec cannot be written");
        }
        if (spool.getSize() < sizeof(short int) * channels) {
            // A node that no path of connections joins to the graph's input or output is never
            // run: the commonest reason for an empty recording.
            if (const std::string refusal = formatRefusal(); !blockArrived.load() && !refusal.empty()) {
                return Error("nothing was recorded: its input was refused (" + refusal + ")");
            }
            return Error(blockArrived.load() ? "nothing was recorded: its blocks were dropped (see the log)"
                                             : "nothing was recorded: the node was not processed (is it on a path "
                                               "of connections to the graph's input or output?)");
        }
        return spool.writePendingWavFile(path, fileSampleRate(), channels, written);
    }

    static void logUnsaved(const std::string& path, const Error& reason) {
        Logger::error("[RecorderNode] Could not save recording to " + logSafe(path) + ": " + logSafe(reason.message));
    }

    // The writer's period: at most a second, and short enough that the ring is drained before it
    // is half full at the current input rate.
    std::chrono::milliseconds writerWait() const {
        const std::uint32_t rate = inputSampleRate.load(std::memory_order_relaxed);
        if (rate == 0) {
            return longestWriterWait;
        }
        const auto halfRing = std::chrono::milliseconds(std::uint64_t{ringFrames} / 2 * 1000 / rate);
        return std::clamp(halfRing, std::chrono::milliseconds(1), longestWriterWait);
    }

    // Drains the ring into the spool while a real-time recording runs; otherwise it only wakes,
    // finds nothing to do (the spool closed, or blocks draining the ring) and sleeps again.
    void writerLoop() {
        std::unique_lock<std::mutex> lock(writerMutex);
        while (!writerStopRequested.load()) {
            writerWake.wait_for(lock, writerWait(), [this] { return writerStopRequested.load(); });
            std::lock_guard<std::mutex> spoolLock(spoolMutex);
            if (realtime.load()) {
                appendFromRing();
            }
        }
    }

    // Control lock held. Once started, the writer lives until the node goes, so no start, stop or
    // switch waits for a thread to end.
    void startWriter() {
        if (!writer.joinable()) {
            writer = std::thread([this] { writerLoop(); });
        }
    }

    void stopWriter() {
        {
            std::lock_guard<std::mutex> lock(writerMutex);
            writerStopRequested.store(true);
        }
        writerWake.notify_one();
        if (writer.joinable()) {
            writer.join();
        }
    }

    // The ring's consumer (the writer thread, the audio thread in non-real-time mode, or the
    // control thread once both are out): everything the ring holds goes to the open spool.
    void appendFromRing() {
        reportDroppedBlocks();
        if (!spool.isOpen() || !ring) {
            return;
        }
        std::uint32_t available = ring->getAvailableFramesToConsume();
        while (available > 0) {
            const std::uint32_t frames = std::min(available, pieceFrames);
            AudioBuffer<float> planar(channels, frames, false, 0, planarScratch->getChannelPointers());
            ring->consume(planar, frames);
            appendPlanar(planarScratch->getChannelPointers(), frames);
            available -= frames;
        }
    }

    // The blocks the audio thread dropped since the last look, each counted as one occurrence.
    void reportDroppedBlocks() {
        const std::uint32_t frames = lastDroppedFrames.load(std::memory_order_relaxed);
        for (std::uint64_t drops = unreportedDrops.exchange(0, std::memory_order_relaxed); drops > 0; --drops) {
            droppedBlocks.report([frames] {
                return "[RecorderNode] The ring is full: dropped a block of " + std::to_string(frames) + " frames.";
            });
        }
    }

    // A whole block straight from the graph, without the ring.
    void appendBlock(const AudioBuffer<float>& buffer) {
        if (!spool.isOpen()) {
            return;
        }
        std::array<const float*, maxRecordedChannels> planes{};
        const std::uint32_t frames = buffer.getNumberOfFrames();
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t piece = std::min(frames - done, pieceFrames);
            for (std::uint32_t c = 0; c < channels; ++c) {
                planes[c] = buffer.getReadPointer(c) + done;
            }
            appendPlanar(planes.data(), piece);
            done += piece;
        }
    }

    void appendPlanar(const float* const* planes, std::uint32_t frames) {
        const float* interleaved = planes[0];
        if (channels > 1) {
            buffer::interleaveSamples<float>(planes, interleavedScratch.getData(), channels, frames);
            interleaved = interleavedScratch.getData();
        }
        appendAtFileRate(interleaved, frames);
    }

    void appendAtFileRate(const float* interleaved, std::uint32_t frames) {
        const std::uint32_t fromRate = inputSampleRate.load();
        const std::uint32_t toRate = fileSampleRate();
        if (fromRate == toRate) {
            write(interleaved, frames);
            return;
        }
        if (channels > converterChannels) {
            wideConversions.report(
                [] { return std::string("[RecorderNode] Cannot convert more than 2 channels: dropped."); });
            return;
        }
        if (!conversion) {  // offline, and the rate is not the one negotiated
            unexpectedRates.report([fromRate] {
                return "[RecorderNode] Blocks at " + std::to_string(fromRate) + " Hz were not negotiated: dropped.";
            });
            return;
        }
        Resampler& converter = conversion->converter;
        float* converted = conversion->scratch.getData();
        if (converterResetPending.exchange(false)) {
            converter.reset();
        }
        const double ratio = static_cast<double>(toRate) / fromRate;
        // Each conversion's output (its share plus room for what the converter kept last time)
        // fits the converted scratch.
        const auto maxInput = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((converterFrames - 2) / ratio));
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t input = std::min(frames - done, maxInput);
            const auto share = static_cast<std::uint32_t>(static_cast<float>(input) * toRate / fromRate);
            const std::uint32_t capacity = std::min(converterFrames, share + 2);
            const unsigned int produced = converter.process(interleaved + std::size_t{done} * channels, converted,
                                                            fromRate, toRate, input, capacity, channels, true);
            write(converted, produced);
            done += input;
        }
    }

    void write(const float* interleaved, std::uint32_t frames) {
        const std::size_t samples = std::size_t{frames} * channels;
        if (!spool.append(interleaved, samples)) {
            Logger::error("[RecorderNode] Could not write " + std::to_string(samples * sizeof(float)) +
                          "bytes to temp file.");
        } else if (Logger::isEnabled(LogLevel::Trace)) {
            Logger::trace("[RecorderNode] Successfully written " + std::to_string(samples * sizeof(float)) +
                          " bytes to temp file.");
        }
    }

public:
    const std::uint32_t channels;
    std::atomic<std::uint32_t> recordingSampleRate;
    std::atomic<bool> recording{false};
    std::atomic<bool> realtime{true};

private:
    // Allocated by start for the mode (allocateForMode).
    std::unique_ptr<AudioRingBuffer<float>> ring;
    std::unique_ptr<buffer::AudioData<float>> planarScratch;
    std::unique_ptr<Conversion> conversion;
    buffer::AudioData<float> interleavedScratch;

public:
    RecordingSpool spool;

private:
    std::atomic<std::uint32_t> inputSampleRate{44100};
    std::atomic<bool> converterResetPending{false};
    // Whether a block came while recording: set by the audio thread, reset by start.
    std::atomic<bool> blockArrived{false};
    // What the last negotiation refused: a channel count other than the node's (0: none), or a
    // rate conversion of too many channels.
    std::atomic<std::uint32_t> refusedChannels{0};
    std::atomic<bool> refusedConversion{false};
    AudioAccessGuard guard;
    // Counted by the audio thread, reported by the ring's consumer.
    std::atomic<std::uint64_t> unreportedDrops{0};
    std::atomic<std::uint32_t> lastDroppedFrames{0};
    RepeatedWarning droppedBlocks;
    RepeatedWarning wideConversions;
    RepeatedWarning unexpectedRates;

    // start, stop, switchMode and setRealtime take turns on controlMutex: a host's listener may
    // call them beside the control thread. spoolMutex keeps the writer out of the ring and the spool
    // while a control call opens, drains, saves or closes them (taken after controlMutex, before the
    // guard); the audio thread takes neither, it keeps to the guard.
    std::mutex controlMutex;
    std::mutex spoolMutex;
    std::thread writer;
    std::mutex writerMutex;
    std::condition_variable writerWake;
    std::atomic<bool> writerStopRequested{false};
};

RecorderNode::RecorderNode(std::uint32_t recordingSampleRate, std::uint32_t numberOfRecordedChannels)
    : impl(std::make_unique<Impl>(recordingSampleRate, numberOfRecordedChannels)) {
    type = "RecorderNode";
}

RecorderNode::RecorderNode(const TSAnyMap& configuration)
    : RecorderNode(readFiniteNumber<unsigned int>(configuration, "recordingSampleRate", 44100u),
                   readFiniteNumber<unsigned int>(configuration, "numberOfRecordedChannels", 1u)) {
    registerDescriptions();
}

RecorderNode::~RecorderNode() = default;

void RecorderNode::registerDescriptions() {
    // Kept by the property registry, which guards it against a setter on another thread.
    const auto setOutputFilePath = [this](const TSAny& value) -> Result<void> {
        const auto path = TSAny::convert<std::string>(value);
        const Result<std::string> confined = TessaronSDK::getInstance().resolveAssetPath(path);
        if (confined.isError()) {
            return confined.error();
        }
        storeValue("outputFilePath", TSAny(path));
        return Result<void>();
    };
    storeValue("outputFilePath", TSAny("@output/recording.wav"));
    registerProperty("outputFilePath",
                     TSAnyMap{{key::type, TSAny(description::type::string)},
                              {key::readOnly, TSAny(false)},
                              {key::defaultValue, TSAny("@output/recording.wav")},
                              {key::description, TSAny("The output file path for the recording.")},
                              {key::getter, TSAny([this]() { return storedValue("outputFilePath"); })},
                              {key::setter, TSAny(TSAny::ResultSetter(setOutputFilePath))}});
    registerAction(
        "start",
        TSAnyMap{{key::description,
                  TSAny("Starts the recording (true; also while recording). When its spool file in the SDK's "
                        "temporary directory cannot be created, an error saying why: \"Could not start recording: "
                        "could not create the spool file <path>: <the system's reason>\", or \"Could not start "
                        "recording: the process is exiting\" once the process has begun to exit; it stays idle.")},
                 {key::handler, TSAny(TSAny::ActionHandler([this](const TSAnyMap&) -> Result<TSAny> {
                      const Result<void> started = start();
                      if (started.isError()) {
                          return started.error();
                      }
                      return makeSuccessResult<TSAny>(TSAny(true));
                  }))}});
    registerAction("stop", TSAnyMap{{key::description,
                                     TSAny("Stops the recording and saves it to `outputFilePath` as WAV (true; also "
                                           "when idle). When nothing is saved, an error \"Could not save recording "
                                           "to <path>: <why>\": nothing was recorded, or the file could not be "
                                           "written (with the system's reason, or \"the process is exiting\": a "
                                           "recording stopped once the process has begun to exit is not saved).")},
                                    {key::handler, TSAny(TSAny::ActionHandler(
                                                       [this](const TSAnyMap&) { return handleStop(); }))}});
}

Result<TSAny> RecorderNode::handleStop() {
    if (!getIsRecording()) {
        return makeSuccessResult<TSAny>(TSAny(true));
    }
    const Result<std::string> path =
        TessaronSDK::getInstance().resolveAssetPath(TSAny::convert<std::string>(storedValue("outputFilePath")));
    if (path.isError()) {
        return path.error();
    }
    const Result<void> saved = impl->stop(path.value(), Codec::Wav);
    if (saved.isError()) {
        return makeErrorResult<TSAny>("Could not save recording to " + path.value() + ": " + saved.error().message);
    }
    return makeSuccessResult<TSAny>(TSAny(true));
}

Result<void> RecorderNode::start() { return impl->start(); }

bool RecorderNode::stop(const std::string& path, Codec codec) { return impl->stop(path, codec).isSuccess(); }

Result<void> RecorderNode::stopIntoPendingFile(const std::string& path, Codec codec,
                                               std::unique_ptr<PendingFile>& written) {
    return impl->stopIntoPendingFile(path, codec, written);
}

bool RecorderNode::getIsRecording() const { return impl->recording.load(); }

bool RecorderNode::setIsRealtime(bool realtime) {
    if (!impl->setRealtime(realtime)) {
        Logger::warning("[RecorderNode] The writer mode cannot change while recording.");
        return false;
    }
    return true;
}

bool RecorderNode::getIsRealtime() const { return impl->realtime.load(); }

void RecorderNode::switchWriterMode(bool realtime) { impl->switchMode(realtime); }

std::uint32_t RecorderNode::getRecordingSampleRate() const { return impl->recordingSampleRate.load(); }

std::uint32_t RecorderNode::getNumberOfRecordedChannels() const { return impl->channels; }

const std::string& RecorderNode::getTemporaryFilePath() const { return impl->spool.getPath(); }

Result<void> RecorderNode::setValue(const std::string& key, const TSAny& value) {
    if (key == "isRealTime") {
        if (!setIsRealtime(TSAny::convert<bool>(value))) {
            return Error("isRealTime cannot change while recording.");
        }
        return Result<void>();
    }
    return SingleBusAudioSinkNode::setValue(key, value);
}

Result<TSAny> RecorderNode::getValue(const std::string& key) {
    if (key == "isRealTime") {
        return makeSuccessResult<TSAny>(TSAny(getIsRealtime()));
    }
    if (key == "isRecording") {
        return makeSuccessResult<TSAny>(TSAny(getIsRecording()));
    }
    return SingleBusAudioSinkNode::getValue(key);
}

bool RecorderNode::setBusFormat(AudioBusFormat& input) { return impl->setBusFormat(input); }

std::string RecorderNode::getFormatRefusal() const { return impl->formatRefusal(); }

bool RecorderNode::consume(AudioBus& input) {
    if (const AudioBuffer<float>* buffer = input.getBuffer()) {
        impl->consume(*buffer);
    }
    return true;
}

NodeTypeInfo RecorderNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Recorder", "Recorder", "Records the incoming audio data to a file.",
                                  {category::utility, category::audioProcessing});
}

} // namespace tessaron
