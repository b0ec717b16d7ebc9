/*
 * Spawns a program with its standard output on a pipe, reads the pipe to its end, then waits for
 * the program and keeps its exit code.
 */
#include "support/RunCommand.h"

#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tessaron::test {

CommandResult runCommand(const std::vector<std::string>& arguments) {
    CommandResult result;
    std::vector<char*> argv = spawnArguments(arguments);
    int pipeEnds[2];
    // Close-on-exec keeps the read end out of the child. The dup2 onto standard output gives the
    // child a copy of the write end without that flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned == 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(pipeEnds[0], buffer, sizeof(buffer));
            if (count > 0) {
                result.standardOutput.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // A program ended by a signal leaves exitCode at -1.
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
    }
    ::close(pipeEnds[0]);
    return result;
}

} // namespace tessaron::test
