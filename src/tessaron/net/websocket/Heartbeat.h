#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/HeartbeatConfig.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaron::websocket {

// Liveness monitor of one WebSocket connection. Its own thread pings through the ping callback,
// waits up to pongTimeout for onPong, reports each cycle without a Pong to the missed-pong
// callback and, once maxMissedPongs cycles in a row had none, to the timeout callback as well
// (and again on every further miss until stopped); then it waits interval before the next Ping.
// A Pong that comes late, before the next Ping, still counts. A cycle whose Pong is late is no
// miss when the late-pong check excuses it (a peer still sending, or still taking the bytes that
// wait for it), and it ends the run of misses like a Pong.
//
// Threads: the heartbeat thread runs every callback, never with the mutex held; onPong may come
// from any thread; the owner calls start, stop, the setters and the destructor. stop and the
// destructor join the heartbeat thread, so they must not be called from its callbacks.
class TESSARON_API Heartbeat {
public:
    using Callback = std::function<void()>;
    using LatePongCheck = std::function<bool()>;

    Heartbeat(HeartbeatConfig config, Callback pingCallback);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Starts the thread (the first Ping goes out at once); nothing when already running.
    void start();
    // Wakes and joins the thread; nothing when not running. No callback runs after it returns.
    void stop();
    void onPong();

    void setMissedPongCallback(Callback callback);
    void setTimeoutCallback(Callback callback);
    // Asked when a Pong is late, before it counts as a miss: true excuses it.
    void setLatePongCheck(LatePongCheck check);
    // A running heartbeat uses the new values from its next wait on.
    void setConfig(const HeartbeatConfig& config);
    HeartbeatConfig getConfig() const;
    bool isRunning() const;
    std::uint32_t getMissedPongs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron::websocket
