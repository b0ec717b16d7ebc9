#pragma once

#include "support/ProbeEngines.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace tessaron::test {

// A probe engine whose "hold" event, emitted by command(id), keeps the control server's command
// thread until released (30 s at most). The thread sleeps meanwhile: it costs nothing that a test
// measuring the server's CPU time would count. Needs an initialised SDK.
class CommandThreadHold {
public:
    explicit CommandThreadHold(const std::string& engineID);
    // Releases the thread first.
    ~CommandThreadHold();

    CommandThreadHold(const CommandThreadHold&) = delete;
    CommandThreadHold& operator=(const CommandThreadHold&) = delete;

    // The masked frame of a command that emits the event on this engine.
    std::string emitCommand(int id, const std::string& eventName) const;
    std::string command(int id) const { return emitCommand(id, "hold"); }
    // Lets the held command go, and any later one at once.
    void release();
    // The next hold command keeps the thread again.
    void holdAgain();

    FacadeProbeEngines engines;
    const std::string engineID;
    // True while a hold command keeps the thread.
    std::atomic<bool> holding{false};

private:
    unsigned int listenerID = 0;
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
};

} // namespace tessaron::test
