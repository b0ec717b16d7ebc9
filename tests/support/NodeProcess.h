#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaron::test {

// Where the test clients we did not write live: Node.js, and the folder tests/net/clients whose
// package.json pins the npm packages (scripts/test installs them there with npm ci).
struct NodeEnvironment {
    std::string nodeBinary;
    // Scripts and their node_modules.
    std::string scriptDirectory;
};

// The environment, or nothing when Node.js or the ws package is missing (reason tells which).
// TESSARON_NODE overrides the binary found on PATH, TESSARON_NODE_CLIENTS_DIR the folder.
std::optional<NodeEnvironment> findNode(std::string* reason = nullptr);

// For TESSARON_REQUIRE_NODE: records a failure when CI is set (CI must have Node.js).
bool nodeAvailableOrFailInCi(std::string& reason);

// Skips the test when Node.js is missing locally; fails it under CI.
#define TESSARON_REQUIRE_NODE()                                                  \
    do {                                                                         \
        std::string nodeMissingReason;                                           \
        if (!::tessaron::test::nodeAvailableOrFailInCi(nodeMissingReason)) {     \
            GTEST_SKIP() << nodeMissingReason;                                   \
        }                                                                        \
    } while (false)

// One Node.js script running as a child process with its standard input and output as pipes
// (standard error is inherited, so its complaints reach the test log).
class NodeProcess {
public:
    // script is a file name inside the script directory.
    NodeProcess(const NodeEnvironment& environment, const std::string& script, const std::vector<std::string>& arguments);
    // Closes its input, gives it a moment to end, then kills it.
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    bool writeLine(const std::string& line);
    // The next line of its output without the line feed; nothing when the time ran out or the
    // output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void closeInput();

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};

} // namespace tessaron::test
