#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioRingBuffer.h"
#include "tessaron/core/DeferredControl.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/PeriodicWorker.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace tessaron {

namespace websocket {
class WebSocketServer;
}

// Streams the mono audio of its input to every client of a WebSocket server of its own, on port
// 12324 of the configuration's "host" (default "127.0.0.1"), as one binary message of 32-bit
// float samples every 100 ms. An upgrade that carries an Origin header (a browser page's) is
// refused (403) unless the origin is in the configuration's "allowedOrigins" (a list of texts,
// empty unless given: no page; each read as a browser writes an origin); clients that send none
// are served (OriginCheck). A value that is not a list of texts, or a text that names no origin,
// throws std::invalid_argument. It serves from construction (a port in use throws
// std::system_error there); the actions "stop" and "start" end and resume serving (a stopped
// server is replaced by a new one on the same port). Messages from clients are only logged.
// Made or started again for a network command (NetworkCommandScope), it listens only within the
// control server's reach (ListenerReach): another host throws std::runtime_error with the reason,
// before anything binds. The host in process listens where it likes.
//
// Input blocks wait in a ring of one second at 48 kHz; a block that does not fit is dropped
// whole. The worker drains the ring whether or not a client listens.
//
// Threads: the audio thread fills the ring (no allocation, no lock), the worker empties it and
// broadcasts. "start" and "stop" may be called from several threads at once: they take turns
// (DeferredControl), run on the caller's thread outside an event delivery, and inside one (a
// listener's call, often on an audio thread) are put off until that thread has left it, so that
// no delivery waits for the server's or the worker's thread; the caller returns at once and the
// node still serves, or not, as before. The destructor drops put-off calls not yet run.
class TESSARON_API WebSocketServerNode : public SingleBusAudioSinkNode {
public:
    static constexpr int port = 12324;
    static constexpr char defaultHost[] = "127.0.0.1";
    static constexpr unsigned int ringFrames = 48000;

    explicit WebSocketServerNode(const TSAnyMap& configuration = TSAnyMap());
    ~WebSocketServerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Frames of input not yet sent (any thread).
    unsigned int getBufferedFrames() const { return ring.getAvailableFramesToConsume(); }

    // Starts serving (again after stop); nothing while serving. A new server that cannot bind
    // throws std::system_error (see above), unless the start was put off: then it is logged.
    void start();
    // Stops the worker and closes every session; nothing when stopped.
    void stop();

    // Mono only (logged otherwise).
    bool setBusFormat(AudioBusFormat& input) override;
    // Always true.
    bool consume(AudioBus& input) override;

private:
    // In a turn of control.
    void startNow();
    void stopNow();
    void createServer();
    void sendBufferedAudio();

    const std::string host;
    const std::unordered_set<std::string> allowedOrigins;
    AudioRingBuffer<float> ring;
    // The turns of start and stop, which alone replace, start and stop the server.
    DeferredControl control;
    std::unique_ptr<websocket::WebSocketServer> server;
    bool serverStopped = false;
    // Declared last: stopped and joined before the ring and the server go.
    PeriodicWorker worker;
};

} // namespace tessaron
