/*
 * Keeps the control server's command thread busy on demand. The constructor creates a probe engine
 * and listens for its "hold" and "count" events, and commands sent as WebSocket frames make the
 * engine emit those events. The hold listener blocks on a condition variable until release sets
 * the flag, and holding tells the test when the thread is parked.
 */
#include "support/CommandThreadHold.h"

#include "support/ChildProcess.h"
#include "support/ServerTestSupport.h"

#include "tessaron/sdk/Tessaron.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

namespace tessaron::test {

CommandThreadHold::CommandThreadHold(const std::string& engineID) : engineID(engineID) {
    addProbeEngineFactory();
    engines.create(engineID);
    holdListener = Tessaron::addEventListener(engineID, "hold", [this](const Event&) {
                       holding = true;
                       std::unique_lock<std::mutex> lock(mutex);
                       // The wait lasts at most 30 s, so a test that never releases cannot keep
                       // the thread forever. holding is set before the lock is taken, so
                       // holdThrough sees it without the mutex.
                       releasedChanged.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
                       holding = false;
                   }).value();
    countListener = Tessaron::addEventListener(engineID, "count", [this](const Event&) { ++countedEvents; }).value();
}

CommandThreadHold::~CommandThreadHold() {
    // Releasing first lets a listener that is still waiting return before the listeners are
    // removed.
    release();
    Tessaron::removeEventListener(engineID, holdListener);
    Tessaron::removeEventListener(engineID, countListener);
}

std::string CommandThreadHold::countCommands(int count) const {
    std::string commands;
    for (int id = 0; id < count; ++id) {
        commands += emitCommand(id, "count");
    }
    return commands;
}

std::unique_ptr<RawTcpClient> CommandThreadHold::holdThrough(int port) {
    auto holder = openRawWebSocket(port);
    // Waits the default 10 s of waitUntil for the listener to start. A failed send, or no hold
    // within that time, gives null.
    if (!holder->send(command(1)) || !waitUntil([this] { return holding.load(); })) {
        return nullptr;
    }
    return holder;
}

void CommandThreadHold::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    // Notifying after the lock is dropped lets the woken listener take the mutex at once. released
    // stays true, so later holds pass straight through until holdAgain.
    releasedChanged.notify_all();
}

void CommandThreadHold::holdAgain() {
    std::lock_guard<std::mutex> lock(mutex);
    released = false;
}

std::string CommandThreadHold::emitCommand(int id, const std::string& eventName) const {
    const nlohmann::json params = {{"objectURI", engineID}, {"actionName", "emit"}, {"params", {{"eventName", eventName}}}};
    const std::string text =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "callAction"}, {"params", params}}.dump();
    // 0x81 marks a final text frame in WebSocket framing, and frames a client sends to a server
    // must be masked.
    const std::vector<std::uint8_t> frame = maskedFrame(0x81, text);
    return std::string(frame.begin(), frame.end());
}

} // namespace tessaron::test
