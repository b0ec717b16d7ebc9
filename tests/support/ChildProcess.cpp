/*
 * Starts a helper program with posix_spawnp and the test's environment, and ends it with a signal
 * followed by waitpid so that no zombie remains. waitUntil polls a condition against a
 * steady-clock deadline.
 */
#include "support/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace tessaron::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = spawnArguments(arguments);
    pid_t child = -1;
    // On failure pid stays -1, so isRunning answers false and stop does nothing.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        pid = child;
    }
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop(int signal) {
    if (pid > 0) {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // Resetting pid means a second stop does nothing, and neither does the destructor after an
        // explicit stop.
        pid = -1;
    }
}

std::vector<char*> spawnArguments(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // Past the deadline the condition is asked once more, so one that became true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tessaron::test
