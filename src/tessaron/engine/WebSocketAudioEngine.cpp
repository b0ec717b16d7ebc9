#include "tessaron/engine/WebSocketAudioEngine.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/Interleaving.h"
#include "tessaron/core/DeferredControl.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/ObjectRetirement.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/net/AudioPayload.h"
#include "tessaron/net/OriginCheck.h"
#include "tessaron/net/WebSocketPortPool.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"
#include "tessaron/sdk/NetworkCommandScope.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

namespace key = description::key;

constexpr std::uint16_t firstPooledPort = 12346;
constexpr std::uint16_t lastPooledPort = 12446;
constexpr unsigned int maxPort = 65535;
// Not "localhost", which may resolve to ::1 only.
constexpr char defaultHost[] = "127.0.0.1";
constexpr std::size_t bytesPerSample = sizeof(float);

std::uint16_t takePooledPort() {
    WebSocketPortPool& pool = WebSocketPortPool::getInstance();
    if (pool.getTotalCount() == 0) {
        pool.addRange(firstPooledPort, lastPooledPort);
    }
    const std::optional<std::uint16_t> port = pool.acquirePort();
    if (!port) {
        throw Engine::ConfigurationError("No port is left in the WebSocket engine port pool.");
    }
    return *port;
}

TSAnyMap propertyDescription(const char* type, const char* text, bool readOnly) {
    return TSAnyMap{{key::type, TSAny(type)}, {key::description, TSAny(text)}, {key::readOnly, TSAny(readOnly)}};
}

// One direction's samples for the graph: planar scratch for the largest block, plus an
// interleaved staging array when messages carry more than one channel.
class BlockScratch {
public:
    BlockScratch(unsigned int channels, unsigned int frames)
        : planar(channels, frames), interleaved(channels > 1 ? channels * frames : 0) {}

    // Wire samples (interleaved frames) into the planar scratch.
    void read(const std::uint8_t* bytes, unsigned int channels, unsigned int frames) {
        if (channels == 1) {
            readWireSamples(bytes, planar.getChannelPointers()[0], frames);
            return;
        }
        readWireSamples(bytes, interleaved.data(), std::size_t{channels} * frames);
        buffer::deinterleaveSamples<float>(interleaved.data(), planar.getChannelPointers(), channels, frames);
    }

    // The planar scratch as wire samples (interleaved frames).
    void write(std::uint8_t* bytes, unsigned int channels, unsigned int frames) {
        if (channels == 1) {
            writeWireSamples(planar.getChannelPointers()[0], bytes, frames);
            return;
        }
        buffer::interleaveSamples<float>(planar.getChannelPointers(), interleaved.data(), channels, frames);
        writeWireSamples(interleaved.data(), bytes, std::size_t{channels} * frames);
    }

    AudioBuffer<float> view(unsigned int channels, unsigned int frames, unsigned int sampleRate) {
        return AudioBuffer<float>(channels, frames, false, sampleRate, planar.getChannelPointers());
    }

    unsigned int getMaxNumberOfFrames() const { return planar.getMaxNumberOfFrames(); }

private:
    buffer::AudioData<float> planar;
    std::vector<float> interleaved;
};

} // namespace

class WebSocketAudioEngine::Impl {
public:
    explicit Impl(WebSocketAudioEngine& owner) : self(owner), port(takePooledPort()) {
        self.storeValue("host", TSAny(defaultHost));
    }

    ~Impl() {
        // A put-off start or stop finds the engine gone; one under way ends first.
        control.close();
        stopNow();
        if (ownsPooledPort) {
            WebSocketPortPool::getInstance().releasePort(static_cast<std::uint16_t>(port.load()));
        }
    }

    bool isRunning() const { return running.load(); }

    Result<void> setGraph(const TSAny& value) {
        const std::unique_lock<std::mutex> turn = control.lock();
        if (!turn.owns_lock()) {
            return Error(busyMessage("the audio graph"));
        }
        if (server) {
            return Error("Cannot set the audio graph while the engine is running.");
        }
        const Result<std::shared_ptr<AudioGraph>> created = self.createStartedGraph(value);
        graphFailedToStart = created.isError();
        if (created.isError()) {
            return created.error();
        }
        if (!created.value()) {
            return Error("Failed to create AudioGraph from provided configuration.");
        }
        // Tried now, run from "start".
        static_cast<void>(created.value()->stop());
        std::shared_ptr<AudioGraph> replaced;
        {
            const std::lock_guard<std::mutex> lock(graphMutex);
            replaced = std::exchange(graph, created.value());
        }
        // A listener's facade call or a data connection may still be inside the old one on another thread.
        ObjectRetirement::retire(std::move(replaced));
        return Result<void>();
    }

    Result<void> setPort(const TSAny& value) {
        const Result<unsigned int> number = finiteNumberFor<unsigned int>("port", value);
        if (number.isError()) {
            return number.error();
        }
        const unsigned int newPort = number.value();
        if (newPort > maxPort) {
            return Error("Port must be between 0 and 65535.");
        }
        const std::lock_guard<std::mutex> lock(portMutex);
        if (ownsPooledPort) {
            WebSocketPortPool::getInstance().releasePort(static_cast<std::uint16_t>(port.load()));
            ownsPooledPort = false;
        }
        port = newPort;
        return Result<void>();
    }

    Result<void> setSampleRate(const TSAny& value) {
        const Result<unsigned int> rate = finiteNumberFor<unsigned int>("sampleRate", value);
        if (rate.isError()) {
            return rate.error();
        }
        const std::unique_lock<std::mutex> turn = control.lock();
        if (!turn.owns_lock()) {
            return Error(busyMessage("the sample rate"));
        }
        if (server) {
            return Error("Cannot set the sample rate while the engine is running.");
        }
        inputSampleRate = rate.value();
        outputSampleRate = rate.value();
        return Result<void>();
    }

    Result<void> setAllowedOrigins(const TSAny& value) {
        Result<std::unordered_set<std::string>> origins = OriginCheck::readOrigins("allowedOrigins", value);
        if (origins.isError()) {
            return origins.error();
        }
        const std::lock_guard<std::mutex> lock(originsMutex);
        allowedOrigins = origins.value();
        return Result<void>();
    }

    TSAny getAllowedOrigins() const {
        const std::lock_guard<std::mutex> lock(originsMutex);
        return OriginCheck::toValue(allowedOrigins);
    }

    unsigned int getPort() const { return running.load() ? boundPort.load() : port.load(); }

    // A client cannot listen beyond its control server's reach, whoever set the host; the host
    // in process listens where it likes.
    Result<void> setHost(const TSAny& value) {
        const std::string requested = TSAny::convert<std::string>(value);
        if (Result<void> permitted = NetworkCommandScope::permitsListener(requested); permitted.isError()) {
            return permitted;
        }
        self.storeValue("host", TSAny(requested));
        return Result<void>();
    }

    // Inside an emission both are put off (DeferredControl), so that the io thread is never joined
    // from a listener, its own or another engine's.
    Result<void> start() {
        return control.run("[WebSocketAudioEngine] start", [this] { return startNow(); });
    }

    Result<void> stop() {
        return control.run("[WebSocketAudioEngine] stop", [this] {
            stopNow();
            return Result<void>();
        });
    }

    TSAny getState(const TSAny& state) {
        TSAnyMap stateMap = TSAny::convert<TSAnyMap>(state);
        std::shared_ptr<AudioGraph> current;
        {
            const std::lock_guard<std::mutex> lock(graphMutex);
            current = graph;
        }
        TSAny graphState;
        if (current) {
            const Result<TSAny> answered = current->callAction("getState", TSAnyMap());
            if (answered.isSuccess()) {
                graphState = answered.value();
            }
        }
        stateMap.set("graph", graphState);
        return TSAny(stateMap);
    }

    // Kept by the property registry, which guards it against a setter on another thread.
    std::string getHost() const { return TSAny::convert<std::string>(self.storedValue("host")); }

    // Written in the turns of control, read anywhere (the io thread reads it while the server runs).
    std::atomic<std::uint32_t> inputSampleRate{16000};
    // Opened connections not yet closed; changed on the io thread, read anywhere and reset by stop.
    std::atomic<std::uint32_t> openSessions{0};
    // Whether the last "graph" value built a graph that could not start.
    bool graphFailedToStart = false;

private:
    // The browser pages served from the next "start" on; none unless set.
    mutable std::mutex originsMutex;
    std::unordered_set<std::string> allowedOrigins;

    static std::string busyMessage(const char* what) {
        return std::string("Cannot set ") + what + " while the engine is being started, stopped or changed.";
    }

    // In a turn of control.
    Result<void> startNow() {
        Logger::debug("[WebSocketAudioEngine] Starting...");
        if (!graph) {
            return Error("Audio graph is not set.");
        }
        const std::string host = getHost();
        if (Result<void> permitted = NetworkCommandScope::permitsListener(host); permitted.isError()) {
            return permitted;
        }
        const Result<void> started = graph->start();
        if (started.isError()) {
            return started;
        }
        unsigned int listenPort = 0;
        {
            const std::lock_guard<std::mutex> lock(portMutex);
            listenPort = port;
        }
        // The structure is frozen while the graph runs, so these hold for every message.
        inputConnected = graph->isInputNodeConnected();
        outputConnected = graph->isOutputNodeConnected();
        blockFrames = graph->getMaxNumberOfBlockFrames(inputSampleRate.load());
        prepareScratch();
        try {
            server = std::make_unique<websocket::WebSocketServer>(host, static_cast<int>(listenPort));
        } catch (const std::exception& failure) {
            static_cast<void>(graph->stop());
            const std::string message = "Could not listen on " + host + " port " + std::to_string(listenPort) +
                                        ": " + failure.what();
            Logger::error("[WebSocketAudioEngine] " + logSafe(message));
            return Error(message);
        }
        {
            const std::lock_guard<std::mutex> lock(originsMutex);
            OriginCheck::refuseForeignUpgrades(*server, allowedOrigins, "[WebSocketAudioEngine]");
        }
        server->setSessionHandler([this](websocket::WebSocketSession& session) { attach(session); });
        boundPort.store(static_cast<unsigned int>(server->getPort()));
        server->start();
        running.store(true);
        return Result<void>();
    }

    // In a turn of control, or in the destructor. The io thread ends here, so no message meets the
    // graph once it stops; what the io thread runs never waits for the turn held meanwhile.
    void stopNow() {
        Logger::debug("[WebSocketAudioEngine] Stopping...");
        if (server) {
            server->stop();
            server.reset();
        }
        running.store(false);
        if (graph) {
            static_cast<void>(graph->stop());
        }
        openSessions = 0;
    }

    // Io thread: the callbacks of one new connection.
    void attach(websocket::WebSocketSession& session) {
        Logger::debug("[WebSocketAudioEngine] New server session started.");
        // Counted down once, whether the connection ends by its close or by an error.
        auto counted = std::make_shared<bool>(false);
        session.setOnOpen([this, counted] {
            Logger::debug("[WebSocketAudioEngine] onOpen");
            *counted = true;
            ++openSessions;
        });
        session.setOnClose([this, counted] {
            Logger::debug("[WebSocketAudioEngine] onClose");
            countDown(*counted);
        });
        session.setOnError([this, counted](const std::string& error) {
            Logger::error("[WebSocketAudioEngine] onError: " + error);
            countDown(*counted);
        });
        // The session owns this callback, so the reference outlives every call of it. Every
        // session of a WebSocketServer is a WebSocketServerSession.
        auto& serverSession = static_cast<websocket::WebSocketServerSession&>(session);
        session.setOnMessage([this, &serverSession](const std::vector<std::uint8_t>& payload, bool isText) {
            onMessage(serverSession, payload, isText);
        });
    }

    void countDown(bool& counted) {
        if (counted) {
            counted = false;
            --openSessions;
        }
    }

    void onMessage(websocket::WebSocketServerSession& session, const std::vector<std::uint8_t>& payload, bool isText) {
        // A listener of the graph's nodes may destroy this engine: its server is stopped and it is
        // deleted on the hand-off thread once the message is answered, never on the io thread.
        const DeferredWork::BlockScope block;
        if (isText) {
            Logger::error("[WebSocketAudioEngine] Text messages are not processed: send audio as binary messages.");
            return;
        }
        if (payload.size() % bytesPerSample != 0) {
            Logger::error("[WebSocketAudioEngine] Payload size is not a multiple of float size (4 bytes).");
            return;
        }
        processAudioMessage(payload);
        // A reply: the session reads no further message while replies fill its queue.
        session.sendReply(reply, false);
    }

    // Fills reply with the graph's answer to one message of whole floats. Allocates only when a
    // message is longer than every one before it.
    void processAudioMessage(const std::vector<std::uint8_t>& payload) {
        const std::size_t samples = payload.size() / bytesPerSample;
        if (samples % inputChannels != 0) {
            Logger::warning("[WebSocketAudioEngine] Frame boundary misalignment: " + std::to_string(samples) +
                            " samples not divisible by " + std::to_string(inputChannels) + " channels. Truncating.");
        }
        const std::size_t frames = samples / inputChannels;
        reply.resize(frames * outputChannels * bytesPerSample);
        if (frames == 0) {
            Logger::warning("[WebSocketAudioEngine] Empty or invalid audio buffer received");
            return;
        }
        if (blockFrames == 0) {
            Logger::error("[WebSocketAudioEngine] The audio graph cannot process blocks at " +
                          std::to_string(inputSampleRate.load()) + " Hz.");
            std::fill(reply.begin(), reply.end(), std::uint8_t{0});
            return;
        }
        for (std::size_t first = 0; first < frames; first += blockFrames) {
            const auto count = static_cast<unsigned int>(std::min<std::size_t>(blockFrames, frames - first));
            processBlock(payload.data() + first * inputChannels * bytesPerSample,
                         reply.data() + first * outputChannels * bytesPerSample, count);
        }
    }

    void processBlock(const std::uint8_t* in, std::uint8_t* out, unsigned int frames) {
        AudioBuffer<float> inputView;
        AudioBuffer<float> outputView;
        if (inputConnected) {
            inputScratch->read(in, inputChannels, frames);
            inputView = inputScratch->view(inputChannels, frames, inputSampleRate);
        }
        if (outputConnected) {
            outputView = outputScratch->view(outputChannels, frames, outputSampleRate);
        }
        const bool processed = graph->processBuffer(inputConnected ? &inputView : nullptr,
                                                    outputConnected ? &outputView : nullptr);
        if (processed && outputConnected) {
            outputScratch->write(out, outputChannels, frames);
        } else {
            std::memset(out, 0, std::size_t{frames} * outputChannels * bytesPerSample);
        }
    }

    // Sized for the graph's block limit; kept while a restart needs no more.
    void prepareScratch() {
        if (blockFrames == 0) {
            return;
        }
        if (!inputScratch || inputScratch->getMaxNumberOfFrames() < blockFrames) {
            inputScratch = std::make_unique<BlockScratch>(inputChannels, blockFrames);
        }
        if (!outputScratch || outputScratch->getMaxNumberOfFrames() < blockFrames) {
            outputScratch = std::make_unique<BlockScratch>(outputChannels, blockFrames);
        }
    }

    WebSocketAudioEngine& self;
    // The turns of start, stop and the changes of what a running server reads.
    DeferredControl control;
    // Guards port and ownsPooledPort against two setters; port is read anywhere.
    std::mutex portMutex;
    std::atomic<unsigned int> port;
    bool ownsPooledPort = true;
    // From a start until the stop that joins its io thread; the port bound meanwhile.
    std::atomic<bool> running{false};
    std::atomic<unsigned int> boundPort{0};
    std::atomic<std::uint32_t> outputSampleRate{16000};
    // No value changes these: messages and replies are mono.
    const std::uint32_t inputChannels = 1;
    const std::uint32_t outputChannels = 1;
    // Replaced in a turn of control while no server runs, under graphMutex, which getState takes to
    // copy it; read without it in those turns and on the io thread while the server runs.
    std::shared_ptr<AudioGraph> graph;
    std::mutex graphMutex;
    // Set at "start", read on the io thread while the server runs.
    bool inputConnected = false;
    bool outputConnected = false;
    std::uint32_t blockFrames = 0;
    std::unique_ptr<BlockScratch> inputScratch;
    std::unique_ptr<BlockScratch> outputScratch;
    // The io thread's reply, reused from message to message.
    std::vector<std::uint8_t> reply;
    // In the turns of control only.
    std::unique_ptr<websocket::WebSocketServer> server;
};

WebSocketAudioEngine::WebSocketAudioEngine(const std::string& objectID, const TSAnyMap& configuration)
    : Engine(objectID), impl(std::make_unique<Impl>(*this)) {
    // Before any block on the server's thread could hand work off.
    DeferredWork::startHandOffThread();
    for (const auto& [key, value] : configuration) {
        const Result<void> applied = setValue(key, value);
        // An engine whose graph cannot start would answer every message with silence, and one
        // whose host a client may not listen on would listen elsewhere; a number that is not
        // finite is refused as it is by setValue.
        if (applied.isError() && ((key == "graph" && impl->graphFailedToStart) || key == "host" ||
                                  key == "allowedOrigins" ||
                                  applied.error().message == notFiniteNumberMessage(key))) {
            throw ConfigurationError(applied.error().message);
        }
    }
    registerProperty("port", propertyDescription(description::type::integer,
                                                 "The port number on which the WebSocket server listens for incoming "
                                                 "connections.",
                                                 false));
    registerProperty("sampleRate", propertyDescription(description::type::integer,
                                                       "The sample rate (in Hz) for both input and output audio "
                                                       "streams.",
                                                       false));
    registerProperty("hasConnectedClients",
                     propertyDescription(description::type::boolean,
                                         "Returns whether there are any connected WebSocket clients.", true));
    registerProperty("allowedOrigins",
                     propertyDescription(description::type::array,
                                         "The origins of the browser pages whose connections are served from the next "
                                         "start; clients that send no Origin are served always.",
                                         false));
    registerProperty("host", propertyDescription(description::type::string,
                                                 "The host or address the WebSocket server binds to at the next start "
                                                 "(\"0.0.0.0\": every IPv4 interface).",
                                                 false));
}

WebSocketAudioEngine::~WebSocketAudioEngine() = default;

Result<void> WebSocketAudioEngine::setValue(const std::string& key, const TSAny& value) {
    if (key == "graph") {
        return impl->setGraph(value);
    }
    if (key == "port") {
        return impl->setPort(value);
    }
    if (key == "host") {
        return impl->setHost(value);
    }
    if (key == "sampleRate") {
        return impl->setSampleRate(value);
    }
    if (key == "allowedOrigins") {
        return impl->setAllowedOrigins(value);
    }
    return Engine::setValue(key, value);
}

Result<TSAny> WebSocketAudioEngine::getValue(const std::string& key) {
    if (key == "port") {
        return makeSuccessResult<TSAny>(TSAny(impl->getPort()));
    }
    if (key == "host") {
        return makeSuccessResult<TSAny>(TSAny(impl->getHost()));
    }
    if (key == "sampleRate") {
        return makeSuccessResult<TSAny>(TSAny(static_cast<unsigned int>(impl->inputSampleRate.load())));
    }
    if (key == "allowedOrigins") {
        return makeSuccessResult<TSAny>(impl->getAllowedOrigins());
    }
    if (key == "isRunning") {
        return makeSuccessResult<TSAny>(TSAny(impl->isRunning()));
    }
    if (key == "hasConnectedClients") {
        return makeSuccessResult<TSAny>(TSAny(impl->openSessions.load() > 0));
    }
    return Engine::getValue(key);
}

Result<TSAny> WebSocketAudioEngine::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "start") {
        return impl->start().toAny();
    }
    if (actionName == "stop") {
        return impl->stop().toAny();
    }
    if (actionName == "getState") {
        const Result<TSAny> state = Engine::callAction(actionName, params);
        if (state.isError()) {
            return state;
        }
        return makeSuccessResult<TSAny>(impl->getState(state.value()));
    }
    return Engine::callAction(actionName, params);
}

} // namespace tessaron
