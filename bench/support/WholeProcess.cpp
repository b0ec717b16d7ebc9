/*
 * Times a whole external program run, from spawn to reap, with its stdout and stderr sent to
 * /dev/null. Any failure gives -1.
 */
#include "support/WholeProcess.h"

#include "support/ChildProcess.h"

#include <chrono>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tessaron::bench {

double wholeProcessSeconds(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = test::spawnArguments(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so process start-up is part of the time.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1.0;
    }
    int status = 0;
    // A failed wait, a death by signal or a non-zero exit status all give -1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace tessaron::bench
