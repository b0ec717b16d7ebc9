/*
 * Receives mono float audio through a WebSocket client and plays it from the output bus. The
 * client's message callback runs receive on the io thread, which decodes binary payloads into the
 * received scratch vector and produces them into receiveRing. process on the audio thread consumes
 * a whole block from the ring or writes silence. The ring is the only state both threads touch,
 * and the destructor resets the client before the ring and scratch are destroyed.
 */
#include "tessaron/nodes/network/WebSocketClientNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/net/AudioPayload.h"
#include "tessaron/net/websocket/WebSocketClient.h"
#include "tessaron/nodes/NodeSupport.h"

#include <algorithm>

namespace tessaron {

namespace key = description::key;

// receiveRing is built in the initializer list, before connect starts the client whose callbacks
// write into it. The url connected to comes from the passed configuration, falling back to
// defaultUrl.
WebSocketClientNode::WebSocketClientNode(const TSAnyMap& configuration) : receiveRing(ringFrames, 1, false) {
    registerConfiguration("url", TSAnyMap{{key::description, TSAny("The WebSocket server URL.")},
                                          {key::type, TSAny(description::type::string)},
                                          {key::value, TSAny(std::string(defaultUrl))}});
    connect(TSAnyMap::get<std::string>(configuration, "url", std::string(defaultUrl)));
}

WebSocketClientNode::~WebSocketClientNode() {
    // No message may be written into the ring once it is gone.
    client.reset();
}

NodeTypeInfo WebSocketClientNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("WebSocketClient", "WebSocket Client",
                                  "A node that sends and receives audio data over WebSocket.", {category::rtc});
}

void WebSocketClientNode::connect(const std::string& url) {
    websocket::WebSocketClient::Callbacks callbacks;
    callbacks.onOpen = [] { Logger::debug("[WebSocketClientNode] onOpen"); };
    callbacks.onClose = [] { Logger::debug("[WebSocketClientNode] onClose"); };
    // Only this callback touches node state; the others just log.
    callbacks.onMessage = [this](const std::vector<std::uint8_t>& payload, bool isText) { receive(payload, isText); };
    callbacks.onError = [](const std::string& error) { Logger::debug("[WebSocketClientNode] onError: " + logSafe(error)); };
    client = std::make_unique<websocket::WebSocketClient>(url, std::vector<std::string>{}, 4000, 2000,
                                                          std::move(callbacks));
}

// The client's io thread.
void WebSocketClientNode::receive(const std::vector<std::uint8_t>& payload, bool isText) {
    if (isText) {
        return;
    }
    if (payload.size() % sizeof(float) != 0) {
        // One malformed message must not end reception for good.
        Logger::error("[WebSocketClientNode] Message dropped: Payload size is not a multiple of float size (4 bytes).");
        return;
    }
    // Only what fits is converted, into scratch that grows only past its largest message.
    const auto count = static_cast<unsigned int>(
        std::min<std::size_t>(receiveRing.getAvailableFramesToProduce(), payload.size() / sizeof(float)));
    if (count == 0) {
        return;
    }
    if (received.size() < count) {
        received.resize(count);
    }
    readWireSamples(payload.data(), received.data(), count);
    // A one-channel view of count frames over the scratch is handed to the ring, which the audio
    // thread later drains.
    receiveRing.produce(AudioBuffer<float>(1, count, 0, received.data()), count);
}

bool WebSocketClientNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // matchBusFormats runs first, so a format set on one side only is filled from the other before
    // both channel counts are checked for mono.
    return AudioBusFormat::matchBusFormats(input, output) && input.numberOfChannels == 1 &&
           output.numberOfChannels == 1;
}

bool WebSocketClientNode::process(AudioBus&, AudioBus& output) {
    AudioBuffer<float>* buffer = output.getBuffer();
    if (buffer == nullptr) {
        return true;
    }
    const unsigned int frames = buffer->getNumberOfFrames();
    // All or nothing: with a 512-frame block and 300 frames buffered, this block is silent. The
    // 300 frames stay, and a later block plays once 512 are present.
    if (receiveRing.getAvailableFramesToConsume() < frames) {
        // Too little for a whole block: silence now, the samples wait for the next one.
        output.clear();
    } else {
        receiveRing.consume(*buffer, frames);
    }
    return true;
}

} // namespace tessaron
