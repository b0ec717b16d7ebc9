/*
 * Finds a Node.js binary and the client script folder from environment variables or PATH, and runs
 * one script as a child process connected by pipes. findNode checks for the binary and the ws
 * package before any process starts. nodeAvailableOrFailInCi turns a missing Node.js into a skip
 * locally and into a failure when CI is set. NodeProcess spawns the child with posix_spawn, writes
 * whole lines to its stdin, and buffers its stdout in pending to split it into lines. On
 * destruction it closes stdin first, so the script can end by itself before being killed.
 */
#include "support/NodeProcess.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

// posix_spawn passes this environment to the child, so PATH and the TESSARON_ variables reach the
// script.
extern char** environ;

namespace tessaron::test {
namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both read as empty, so both fall back to the defaults.
    return value != nullptr ? value : "";
}

std::string findOnPath(const std::string& name) {
    std::istringstream path(environmentValue("PATH"));
    std::string directory;
    while (std::getline(path, directory, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / name;
        // Empty PATH entries are skipped; the first entry the process may execute wins, so PATH
        // "/opt/bin::/usr/bin" tries /opt/bin/node and then /usr/bin/node.
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

} // namespace

std::optional<NodeEnvironment> findNode(std::string* reason) {
    NodeEnvironment environment;
    environment.nodeBinary = environmentValue("TESSARON_NODE");
    if (environment.nodeBinary.empty()) {
        // PATH is searched only when TESSARON_NODE is unset or empty, for node first and then
        // nodejs.
        environment.nodeBinary = findOnPath("node");
    }
    if (environment.nodeBinary.empty()) {
        environment.nodeBinary = findOnPath("nodejs");
    }
    environment.scriptDirectory = environmentValue("TESSARON_NODE_CLIENTS_DIR");
    if (environment.scriptDirectory.empty()) {
        // Without the variable, the folder is the compiled-in TESSARON_NODE_CLIENTS_DIR.
        environment.scriptDirectory = TESSARON_NODE_CLIENTS_DIR;
    }
    if (environment.nodeBinary.empty()) {
        if (reason != nullptr) {
            *reason = "Node.js is not installed (scripts/install-deps installs it)";
        }
        return std::nullopt;
    }
    // Only node_modules/ws is checked, as the sign that the npm packages are installed.
    if (!std::filesystem::exists(std::filesystem::path(environment.scriptDirectory) / "node_modules" / "ws")) {
        if (reason != nullptr) {
            *reason = "the npm packages are not installed in " + environment.scriptDirectory +
                      " (scripts/test runs npm ci there)";
        }
        return std::nullopt;
    }
    return environment;
}

bool nodeAvailableOrFailInCi(std::string& reason) {
    // findNode fills reason only on failure.
    if (findNode(&reason)) {
        return true;
    }
    // Any non-empty CI value counts; locally the caller skips without a failure.
    if (!environmentValue("CI").empty()) {
        ADD_FAILURE() << "CI must run the tests with Node.js: " << reason;
    }
    return false;
}

NodeProcess::NodeProcess(const NodeEnvironment& environment, const std::string& script,
                         const std::vector<std::string>& arguments) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the pipe ends out of the child; the dup2 actions below still give it copies
    // as stdin and stdout, which stay open across exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    // Standard error is left alone, so the script's messages appear in the test output.
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

    const std::string scriptPath = (std::filesystem::path(environment.scriptDirectory) / script).string();
    std::vector<std::string> words{environment.nodeBinary, scriptPath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv is the binary path, then the script path, then the caller's arguments.
    std::vector<char*> argv = spawnArguments(words);
    // posix_spawn returns an error number instead of setting errno.
    const int failed = ::posix_spawn(&pid, environment.nodeBinary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    if (failed != 0) {
        pid = -1;
        throw std::runtime_error("could not start " + environment.nodeBinary);
    }
}

NodeProcess::~NodeProcess() {
    closeInput();
    if (pid > 0) {
        // Fifty checks 20 ms apart give the child about one second to exit after its input closes.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (output >= 0) {
        ::close(output);
    }
}

bool NodeProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        // write may take fewer bytes than asked when the pipe is full, so the loop resumes at the
        // offset.
        const ssize_t count = ::write(input, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Any other failure returns false; part of the line may already be in the pipe.
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::string> NodeProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered are returned first, so one read that holds several lines serves
        // several calls.
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        // The remaining time is recomputed on each pass, so repeated partial reads cannot stretch
        // the total wait past timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd poller{output, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // Reached on timeout, or on a poll error other than EINTR.
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t count = ::read(output, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the child closed its stdout; a last line without a line feed stays in pending
        // and is never returned.
        if (count <= 0) {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
    }
}

void NodeProcess::closeInput() {
    if (input >= 0) {
        ::close(input);
        // Setting -1 makes a later call, such as the destructor's after the test closed input, do
        // nothing.
        input = -1;
    }
}

} // namespace tessaron::test
