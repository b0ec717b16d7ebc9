#include "tessaron/nodes/network/WebSocketServerNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/Logger.h"
#include "tessaron/net/AudioPayload.h"
#include "tessaron/net/OriginCheck.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/sdk/NetworkCommandScope.h"

#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaron {

namespace key = description::key;

namespace {

std::unordered_set<std::string> readAllowedOrigins(const TSAnyMap& configuration) {
    const TSAny* value = configuration.find("allowedOrigins");
    if (value == nullptr) {
        return {};
    }
    Result<std::unordered_set<std::string>> origins = OriginCheck::readOrigins("allowedOrigins", *value);
    if (origins.isError()) {
        throw std::invalid_argument(origins.error().message);
    }
    return origins.value();
}

} // namespace

WebSocketServerNode::WebSocketServerNode(const TSAnyMap& configuration)
    : host(TSAnyMap::get<std::string>(configuration, "host", std::string(defaultHost))),
      allowedOrigins(readAllowedOrigins(configuration)),
      ring(ringFrames, 1, false),
      worker(std::chrono::milliseconds(100), [this] { sendBufferedAudio(); }) {
    createServer();
    const auto registerHandler = [this](const char* name, const char* text, void (WebSocketServerNode::*action)()) {
        registerAction(name, TSAnyMap{{key::description, TSAny(text)},
                                      {key::handler, TSAny(TSAny::ActionHandler([this, action](const TSAnyMap&) {
                                           (this->*action)();
                                           return makeSuccessResult<TSAny>(TSAny());
                                       }))}});
    };
    registerHandler("start", "Starts the WebSocket server.", &WebSocketServerNode::start);
    registerHandler("stop", "Stops the WebSocket server.", &WebSocketServerNode::stop);
    // Nothing else can reach the node yet, and starting waits for no thread.
    startNow();
}

WebSocketServerNode::~WebSocketServerNode() {
    // A put-off start or stop finds the node gone; one under way ends first.
    control.close();
    worker.stop();
    server->stop();
}

NodeTypeInfo WebSocketServerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("WebSocketServer", "WebSocket Server",
                                  "A node that streams audio data to connected clients over WebSocket.",
                                  {category::rtc});
}

void WebSocketServerNode::createServer() {
    // A client cannot listen beyond its control server's reach; the host in process listens where
    // it likes.
    if (const Result<void> permitted = NetworkCommandScope::permitsListener(host); permitted.isError()) {
        throw std::runtime_error(permitted.error().message);
    }
    server = std::make_unique<websocket::WebSocketServer>(host, port);
    OriginCheck::refuseForeignUpgrades(*server, allowedOrigins, "[WebSocketServerNode]");
    server->setSessionHandler([](websocket::WebSocketSession& session) {
        session.setOnOpen([] { Logger::debug("[WebSocketServerNode] onOpen"); });
        session.setOnClose([] { Logger::debug("[WebSocketServerNode] onClose"); });
        session.setOnMessage([](const std::vector<std::uint8_t>&, bool) { Logger::debug("[WebSocketServerNode] onMessage"); });
        session.setOnError([](const std::string& error) { Logger::debug("[WebSocketServerNode] onError: " + error); });
    });
    serverStopped = false;
}

void WebSocketServerNode::start() {
    // A failure put off is logged; one at once (no server on the port) throws, as it always has.
    static_cast<void>(control.run("[WebSocketServerNode] start", [this] {
        startNow();
        return Result<void>();
    }));
}

void WebSocketServerNode::stop() {
    static_cast<void>(control.run("[WebSocketServerNode] stop", [this] {
        stopNow();
        return Result<void>();
    }));
}

void WebSocketServerNode::startNow() {
    if (serverStopped) {
        // A stopped server does not start again; the worker, which uses it, is stopped too.
        createServer();
    }
    server->start();
    worker.start();
}

// The worker, which broadcasts through the server, stops first; neither thread's work waits for
// the turn held meanwhile.
void WebSocketServerNode::stopNow() {
    worker.stop();
    server->stop();
    serverStopped = true;
}

bool WebSocketServerNode::setBusFormat(AudioBusFormat& input) {
    if (input.numberOfChannels != 1) {
        Logger::error("[WebSocketServerNode] The number of channels in the bus format must be 1.");
        return false;
    }
    return true;
}

bool WebSocketServerNode::consume(AudioBus& input) {
    const AudioBuffer<float>* buffer = input.getBuffer();
    if (buffer == nullptr) {
        return true;
    }
    const unsigned int frames = buffer->getNumberOfFrames();
    // A block exactly as large as the free room is dropped too.
    if (frames < ring.getAvailableFramesToProduce()) {
        ring.produce(*buffer, frames);
    }
    return true;
}

// The worker thread.
void WebSocketServerNode::sendBufferedAudio() {
    const unsigned int frames = ring.getAvailableFramesToConsume();
    if (frames == 0) {
        return;
    }
    std::vector<float> samples(frames);
    AudioBuffer<float> view(1, frames, 0, samples.data());
    ring.consume(view, frames);
    server->broadcast(floatsToBytes(samples), false);
}

} // namespace tessaron
