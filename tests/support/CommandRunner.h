#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaron::test {

struct CommandOutcome {
    // The exit status; -1 when it could not run or ended by a signal.
    int exitCode = -1;
    std::string output;
};

// Runs a program found on PATH (curl, sha256sum, ...) with the arguments, its standard output
// captured and its standard error inherited, and waits for it to end.
CommandOutcome runCommand(const std::vector<std::string>& arguments);

// A program found on PATH running beside the test (a browser, say), its output discarded;
// killed and waited for when this goes.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& arguments);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool started() const { return pid > 0; }

private:
    pid_t pid = -1;
};

} // namespace tessaron::test
