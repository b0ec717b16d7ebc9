#pragma once

// Internal header: the control server's command thread and the server sessions' own.

#include "tessaron/core/Export.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron::websocket {

class WebSocketServerSession;

// Frames that a thread working through a batch of small tasks (the control server's command
// thread) holds back, so that each connection's replies to the batch leave in one system call and
// wake the peer once, instead of once each. A held frame never waits for long: whatever has been
// held for longestHold is written by a watchdog thread, even while a long task still runs, so no
// finished reply waits for an unfinished command.
class TESSARON_API HeldWrites {
public:
    explicit HeldWrites(std::chrono::microseconds longestHold);
    // stop.
    ~HeldWrites();
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    // Starts the watchdog unless it runs; without it (also when no timer can be had) frames are
    // not held.
    void start();
    // Writes what is held and ends the watchdog.
    void stop();

    // The frames the calling thread sends to server sessions from now on are held here (nullptr:
    // they are written at once, as before).
    static void holdOnThisThread(HeldWrites* holder);
    static HeldWrites* heldOnThisThread();

    // A session whose queued frames are held; called under its sending mutex, once until the
    // session is released. False when nothing may be held (not started): the caller writes.
    bool add(std::weak_ptr<WebSocketServerSession> session);
    // Writes what every held session has queued. Any thread.
    void release();

private:
    void releaseAll(bool timerFired);
    void watch();
    void arm(std::chrono::nanoseconds after);

    const std::chrono::microseconds longestHold;
    std::mutex mutex;
    // Not owned: a held session still ends with its server (a closed one writes nothing).
    std::vector<std::weak_ptr<WebSocketServerSession>> sessions;
    bool running = false;
    // Fires longestHold after a hold begins; the watchdog sleeps in a read of it.
    int timer = -1;
    bool armed = false;
    std::atomic<bool> stopping{false};
    std::thread watchdog;
};

} // namespace tessaron::websocket
