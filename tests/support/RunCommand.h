#pragma once

#include <string>
#include <vector>

namespace tessaron::test {

struct CommandResult {
    // The exit status; -1 when the program could not be started or did not exit normally.
    int exitCode = -1;
    std::string standardOutput;
};

// Runs a program found on PATH (a real client such as curl or openssl) to its end, with the
// test's environment, and collects its standard output; standard error reaches the test log.
//
//   const CommandResult result = runCommand({"curl", "-s", "http://127.0.0.1:" + port + "/"});
CommandResult runCommand(const std::vector<std::string>& arguments);

} // namespace tessaron::test
