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

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Kills a JACK server of this test's own under running engines. The server has a name of this
// build's own, set as the default server for this process and the JACK clients it spawns: the
// shared server of the other device tests is never touched.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const sdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;

// A name stable across runs of this build: JACK keeps a machine-wide registry of at most eight
// servers, and a server killed with clients attached leaves its entry behind until a server of
// the same name starts again.
std::string serverName() {
    const char* directory = std::getenv("TESSARON_TEST_BINARY_DIR");
    const std::string build = directory != nullptr ? directory : std::filesystem::current_path().string();
    return "tessaron-dead-" + std::to_string(std::hash<std::string>{}(build) % 1000000);
}

class OwnJackServer {
public:
    explicit OwnJackServer(const std::string& name) : name(name) {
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

    // A killed server leaves its clients' semaphores and its socket behind.
    ~OwnJackServer() {
        process->stop();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            if (entry.path().filename().string().find("_" + name + "_") != std::string::npos) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }

private:
    std::string name;
    std::unique_ptr<test::ChildProcess> process;
};

bool isRunning(const std::string& uri) { return TSAny::convert<bool>(Tessaron::getValue(uri, "isRunning").value()); }

TEST(RealTimeGraphRendererDeadServer, AKilledServerStopsTheEngineWhichSaysSoAndStartsAgainWithTheNextServer) {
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
            ASSERT_TRUE(Tessaron::createEngine(
                            TSAnyMap{{"type", TSAny("Realtime")},
                                     {"objectID", TSAny("dead")},
                                     {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(R"({"connections": [
                                         {"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"))}})}})
                            .isSuccess());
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
    // A server stopped with no client attached leaves the registry as it found it.
    OwnJackServer last(serverName());
    EXPECT_TRUE(last.waitUntilReady());
}

} // namespace
} // namespace tessaron
