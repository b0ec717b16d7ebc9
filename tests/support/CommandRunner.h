#pragma once

#include <string>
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

} // namespace tessaron::test
