#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioRingBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

namespace websocket {
class WebSocketClient;
}

// Plays mono audio that a WebSocket server sends, as binary messages of 32-bit float samples,
// out of its output bus. It connects when constructed, to the configuration's "url" (text) or
// else defaultUrl, and never reconnects; it sends nothing (its input is not used).
//
// Received samples wait in a ring of one second at 48 kHz; a block plays when the ring holds the
// whole block, and is silent otherwise. Samples that do not fit are dropped, and so is a message
// whose size is not a multiple of 4 bytes (logged); text messages are ignored.
//
// Threads: the client's io thread fills the ring, the audio thread empties it (no allocation, no
// lock). The destructor ends the client's io thread before the ring goes.
class TESSARON_API WebSocketClientNode : public SingleBusAudioProcessorNode {
public:
    static constexpr char defaultUrl[] = "ws://localhost:12324";
    static constexpr unsigned int ringFrames = 48000;

    explicit WebSocketClientNode(const TSAnyMap& configuration = TSAnyMap());
    ~WebSocketClientNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Frames received and not yet played (any thread).
    unsigned int getBufferedFrames() const { return receiveRing.getAvailableFramesToConsume(); }

    // Both formats mono (a set one is copied onto an unset one).
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Always true.
    bool process(AudioBus& input, AudioBus& output) override;

private:
    void connect(const std::string& url);
    void receive(const std::vector<std::uint8_t>& payload, bool isText);

    AudioRingBuffer<float> receiveRing;
    // The client's io thread: a message's samples on their way into the ring.
    std::vector<float> received;
    // Declared last: destroyed (its io thread joined) first.
    std::unique_ptr<websocket::WebSocketClient> client;
};

} // namespace tessaron
