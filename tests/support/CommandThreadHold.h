#pragma once

#include "support/ProbeEngines.h"
#include "support/RawTcpClient.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace tessaron::test {

// A probe engine whose "hold" event, emitted by command(id), keeps the control server's command
// thread until released (30 s at most), and whose "count" event, emitted by countCommands, is
// counted. The held thread sleeps: it costs nothing that a test measuring the server's CPU
// time would count. Needs an initialised SDK.
class CommandThreadHold {
public:
    explicit CommandThreadHold(const std::string& engineID);
    // Releases the thread first.
    ~CommandThreadHold();

    CommandThreadHold(const CommandThreadHold&) = delete;
    CommandThreadHold& operator=(const CommandThreadHold&) = delete;

    // The masked frame of the hold command, and those of count commands 0 to count - 1, one
    // after another.
    std::string command(int id) const { return emitCommand(id, "hold"); }
    std::string countCommands(int count) const;
    // Opens a connection to the control server on the port and holds its command thread with
    // command 1, whose reply comes once released: null when the thread was not held in time.
    std::unique_ptr<RawTcpClient> holdThrough(int port);
    // Lets the held command go, and any later one at once.
    void release();
    // The next hold command keeps the thread again.
    void holdAgain();
    // How many "count" commands have run.
    int counted() const { return countedEvents.load(); }

    FacadeProbeEngines engines;
    const std::string engineID;
    // True while a hold command keeps the thread.
    std::atomic<bool> holding{false};

private:
    std::string emitCommand(int id, const std::string& eventName) const;

    unsigned int holdListener = 0;
    unsigned int countListener = 0;
    std::atomic<int> countedEvents{0};
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
};

} // namespace tessaron::test
