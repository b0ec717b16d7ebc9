#include "tessaron/core/LogLevel.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RunCommand.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <execinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

// Kills a JACK server of this test's own under running engines. The server has a name of this
// build's own, set as the default server for this process and the JACK clients it spawns: the
// shared server of the other device tests is never touched. The file still takes turns with those
// tests (its name holds "AudioServer"): a server killed while another client connects can leave
// JACK's machine-wide registry busy for a moment, and such a connection fails.
extern char** environ;

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const realTimeGraphRendererDeadAudioServerTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;

// A name stable across runs of this build: JACK keeps a machine-wide registry of at most eight
// servers, and a server killed with clients attached leaves its entry behind until a server of
// the same name starts again.
// Each test has a server of its own, since ctest may run them at once; a host run by a test uses
// its parent's (TESSARON_DEAD_SERVER_NAME).
std::string serverName() {
    if (const char* parents = std::getenv("TESSARON_DEAD_SERVER_NAME")) {
        return parents;
    }
    const char* directory = std::getenv("TESSARON_TEST_BINARY_DIR");
    const std::string build = directory != nullptr ? directory : std::filesystem::current_path().string();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "tessaron-dead-" + std::to_string(std::hash<std::string>{}(build + "/" + test) % 1000000);
}

// Ends the servers of this name that a run ended early left behind (its host or the test itself
// died before stopping them): a second server of the name cannot start, and clients would reach
// the old one.
void stopServersLeftBehind(const std::string& name) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(file, argument, '\0');) {
            arguments.push_back(argument);
        }
        if (arguments.size() < 3 || std::filesystem::path(arguments[0]).filename() != "jackd" ||
            arguments[1] != "-n" || arguments[2] != name) {
            continue;
        }
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
        // Until reaped, JACK counts it as running. Its parent is now init, or this process when
        // it was this test's own child (reaped when that ends).
        test::waitUntil([&] { return !std::filesystem::exists(entry.path()); });
    }
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        if (entry.path().filename().string().find("_" + name + "_") != std::string::npos) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

class OwnJackServer {
public:
    explicit OwnJackServer(const std::string& name) : name(name) {
        stopServersLeftBehind(name);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        process = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "jackd", "-n", name, "--no-realtime", "-t", "5000", "-d", "dummy", "-r", "48000", "-p", "256", "-C", "2",
            "-P", "2"});
    }

    bool waitUntilReady() {
        return test::waitUntil([] { return test::runCommand({"jack_lsp"}).exitCode == 0; });
    }

    void kill(int signal) { process->stop(signal); }
    pid_t pid() const { return process->getPid(); }

    // A killed server leaves its clients' semaphores and its socket behind.
    ~OwnJackServer() {
        process->stop();
        stopServersLeftBehind(name);
    }

private:
    std::string name;
    std::unique_ptr<test::ChildProcess> process;
};

bool isRunning(const std::string& uri) { return TSAny::convert<bool>(Tessaron::getValue(uri, "isRunning").value()); }

// A real-time engine "tessaron.dead" running in -> out on the default server, with the graph's
// settings given.
void startEngine(const std::string& settings = "") {
    const std::string graph =
        "{" + settings + R"("connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";
    ASSERT_TRUE(Tessaron::createEngine(
                    TSAnyMap{{"type", TSAny("Realtime")},
                             {"objectID", TSAny("dead")},
                             {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(graph))}})}})
                    .isSuccess());
}

// How a host run below ends when it dies in a thread whose stack holds none of this library's
// code, as RtAudio's JACK shutdown callback did when libjack cancelled its thread during the
// callback's message on std::cerr: the library's wrappers around libjack's callbacks
// (RtAudioBackend.cpp) now hold such a cancel off, and are on that stack.
constexpr int diedInTheAudioLibraries = 3;

[[noreturn]] void endHost() {
    void* frames[128];
    const int count = backtrace(frames, 128);
    char** names = backtrace_symbols(frames, count);
    bool ours = names == nullptr;
    for (int frame = 0; !ours && frame < count; ++frame) {
        ours = std::string(names[frame]).find("libtessaron") != std::string::npos;
    }
    backtrace_symbols_fd(frames, count, 2);
    if (ours) {
        std::abort();
    }
    std::_Exit(diedInTheAudioLibraries);
}

enum class HostEnd { Passed, Failed, DiedInTheAudioLibraries, DiedBySignal, Hung };

// Runs this file's disabled test `name` as a host in a process of its own, with the server name
// of the calling test, and tells how it ended; a host still running after `limit` is killed.
HostEnd runHost(const std::string& name, std::chrono::seconds limit) {
    const std::string server = serverName();
    setenv("TESSARON_DEAD_SERVER_NAME", server.c_str(), 1);
    const std::vector<std::string> arguments{"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                             "--gtest_filter=RealTimeGraphRendererDeadServer." + name};
    std::vector<char*> argv = test::spawnArguments(arguments);
    pid_t host = -1;
    const int spawned = posix_spawn(&host, argv[0], nullptr, nullptr, argv.data(), environ);
    unsetenv("TESSARON_DEAD_SERVER_NAME");
    if (spawned != 0) {
        ADD_FAILURE() << "could not start the host";
        return HostEnd::Failed;
    }
    int status = 0;
    const bool ended = test::waitUntil([&] { return ::waitpid(host, &status, WNOHANG) == host; }, limit);
    if (!ended) {
        ::kill(host, SIGKILL);
        ::waitpid(host, &status, 0);
    }
    if (!ended) {
        return HostEnd::Hung;
    }
    if (WIFSIGNALED(status)) {
        std::cout << "the host died by signal " << WTERMSIG(status) << "\n";
        return HostEnd::DiedBySignal;
    }
    if (WEXITSTATUS(status) == diedInTheAudioLibraries) {
        std::cout << "the host died in a thread of the audio libraries\n";
        return HostEnd::DiedInTheAudioLibraries;
    }
    return WEXITSTATUS(status) == 0 ? HostEnd::Passed : HostEnd::Failed;
}

// The host of the test below: one engine under eight servers in turn, each killed under it.
TEST(RealTimeGraphRendererDeadServer, DISABLED_HostUnderKilledServers) {
    std::set_terminate(endHost);
    test::CapturingLogDestination log(LogLevel::Info);
    const std::string uri = "tessaron.dead";
    // Kills land at different points of the server's cycle. SIGKILL: a server that shuts down in
    // order notifies its clients, and libjack may then cancel its own notification thread while
    // that holds a lock, which leaves the library's close waiting forever, whatever the client.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        OwnJackServer server(serverName());
        ASSERT_TRUE(server.waitUntilReady());
        if (round == 0) {
            startEngine();
            EXPECT_TRUE(log.contains("[AudioIO] Creating AudioIO with API: jack"));
        }
        // A server just started may still refuse a client on a loaded machine.
        ASSERT_TRUE(test::waitUntil([&] { return Tessaron::callAction(uri, "start", {}).isSuccess(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 23 * round));
        log.clear();

        server.kill(SIGKILL);
        EXPECT_TRUE(test::waitUntil([&] { return !isRunning(uri); }));
        const auto entries = log.entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.first == LogLevel::Error &&
                   entry.second.starts_with("[AudioEngine] The primary stream stopped by itself");
        }));
        if (round == 7) {
            break;  // the last lost run is left to the engine's destruction
        }
        EXPECT_EQ(errorOf(Tessaron::callAction(uri, "stop", {})), "<success>");
        EXPECT_EQ(errorOf(Tessaron::callAction(uri, "start", {})),
                  "Could not start audio engine: No devices found on system");
        EXPECT_FALSE(isRunning(uri));
    }
    EXPECT_TRUE(Tessaron::destroyEngine("dead").isSuccess());
}

// The host above, in a process of its own: a host that dies fails the run only by dying in this
// library's code; the next run's server starts whatever this one left behind.
TEST(RealTimeGraphRendererDeadServer, AKilledServerStopsTheEngineWhichSaysSoAndStartsAgainWithTheNextServer) {
    // Within ctest's limit for the whole test (120 s), with room for the check below.
    const HostEnd end = runHost("DISABLED_HostUnderKilledServers", std::chrono::seconds(110));
    stopServersLeftBehind(serverName());
    EXPECT_NE(end, HostEnd::Failed) << "the host's expectations failed (see its output above)";
    EXPECT_NE(end, HostEnd::DiedBySignal) << "the host died in this library's code";
    EXPECT_NE(end, HostEnd::Hung) << "the host did not end within 110 s";
    // A server stopped with no client attached leaves the registry as it found it.
    OwnJackServer last(serverName());
    EXPECT_TRUE(last.waitUntilReady());
}

// One host of the loop below: the engine runs until the server the parent named
// (TESSARON_DEAD_SERVER_PID) is stopped in order, after a pause that varies by round.
TEST(RealTimeGraphRendererDeadServer, DISABLED_HostUnderAServerThatShutsDown) {
    const char* serverPid = std::getenv("TESSARON_DEAD_SERVER_PID");
    const char* pause = std::getenv("TESSARON_DEAD_SERVER_PAUSE_MS");
    ASSERT_TRUE(serverPid != nullptr && pause != nullptr);
    std::set_terminate(endHost);
    // Resampled to a rate of its own and back: the longer each block takes, the likelier a
    // cancel lands in one.
    startEngine(R"("sampleRate": 44100, "bufferSize": 441, )");
    ASSERT_TRUE(test::waitUntil([] { return Tessaron::callAction("tessaron.dead", "start", {}).isSuccess(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
    ::kill(static_cast<pid_t>(std::atoi(serverPid)), SIGTERM);
    EXPECT_TRUE(test::waitUntil([] { return !isRunning("tessaron.dead"); }));
    EXPECT_TRUE(Tessaron::destroyEngine("dead").isSuccess());
}

// The host process used to die ("terminate called without an active exception") a few times in
// twenty when the server shut down under it: libjack cancels the stream thread asynchronously,
// at times in the middle of a block. Each round runs the host above in a process of its own and
// fails when that process dies by a signal in this library's code. Whether the host then sees the
// loss is not judged here: after an orderly shutdown libjack's own close may never finish (see
// above), which leaves the host waiting; such a round is ended after a while.
TEST(RealTimeGraphRendererDeadServer, AHostOutlivesServersThatShutDownUnderIt) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        OwnJackServer server(serverName());
        ASSERT_TRUE(server.waitUntilReady());
        setenv("TESSARON_DEAD_SERVER_PID", std::to_string(server.pid()).c_str(), 1);
        setenv("TESSARON_DEAD_SERVER_PAUSE_MS", std::to_string(20 + 23 * round).c_str(), 1);
        const HostEnd end = runHost("DISABLED_HostUnderAServerThatShutsDown", std::chrono::seconds(20));
        if (end == HostEnd::Hung) {
            std::cout << "round " << round << ": the host waited on libjack's close and was ended\n";
        }
        EXPECT_NE(end, HostEnd::DiedBySignal) << "the host died in this library's code";
    }
    OwnJackServer last(serverName());
    EXPECT_TRUE(last.waitUntilReady());
}

} // namespace
} // namespace tessaron
