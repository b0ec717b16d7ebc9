#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessaron::test {

// A helper program run for the length of a test (for example a JACK client that adds a device),
// found on PATH, with the test's environment; stopped with SIGTERM and reaped when this goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool isRunning() const { return pid > 0; }
    pid_t getPid() const { return pid; }
    // Sends the signal and reaps the process.
    void stop(int signal = SIGTERM);

private:
    pid_t pid = -1;
};

// The argument array posix_spawn takes: pointers into arguments (which must outlive it), then a
// null pointer.
std::vector<char*> spawnArguments(const std::vector<std::string>& arguments);

// Polls the condition every 10 ms until it holds or the timeout passes; answers the last result.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace tessaron::test
