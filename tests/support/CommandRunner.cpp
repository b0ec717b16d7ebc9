/*
 * Runs programs as child processes through posix_spawnp with the test's environment. runCommand
 * pipes a child's standard output back and waits for it to exit. BackgroundProcess leaves a child
 * running in a process group of its own and kills the whole group when destroyed.
 */
#include "support/CommandRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>

extern char** environ;

namespace tessaron::test {

CommandOutcome runCommand(const std::vector<std::string>& arguments) {
    CommandOutcome outcome;
    int fromChild[2];
    // Both pipe ends are close-on-exec, so the child keeps only the duplicate on its standard
    // output, since dup2 clears the flag. The read end therefore reaches end of file once that
    // duplicate is closed.
    if (arguments.empty() || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        return outcome;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fromChild[1]);
    if (failed == 0) {
        char buffer[65536];
        ssize_t count = 0;
        // Reads until end of file and retries calls interrupted by a signal. Any other error stops
        // the reading, but the child is still reaped below.
        while ((count = ::read(fromChild[0], buffer, sizeof buffer)) != 0) {
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            outcome.output.append(buffer, static_cast<std::size_t>(count));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal gives -1, the same as one that never started.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fromChild[0]);
    return outcome;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that its helper processes end with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose ID is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (arguments.empty() || ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
        // A failed spawn or empty arguments leave pid at -1, so started() answers false and the
        // destructor skips the kill. The emptiness check comes first, so argv[0] is never read
        // when there are no arguments.
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid <= 0) {
        return;
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace tessaron::test
