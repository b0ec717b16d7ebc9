// Connections the control server reads no further while their commands wait for the command
// thread: what they cost the server while they wait, and how soon their going is seen.

#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/CommandThreadHold.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

const auto* const pausedReadingTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Each thread of this process and the CPU time it has used so far, in nanoseconds (the
// scheduler's own count: the ticks of /proc/<pid>/task/<tid>/stat sample a thread that wakes
// often too coarsely).
std::map<std::string, long long> threadCpuNanoseconds() {
    std::map<std::string, long long> used;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(task.path() / "schedstat");
        long long nanoseconds = 0;
        if (file >> nanoseconds) {
            used[task.path().filename().string()] = nanoseconds;
        }
    }
    return used;
}

// The share of a core that the busiest thread of this process used over the period.
double busiestThreadShare(std::chrono::milliseconds period) {
    const auto before = threadCpuNanoseconds();
    EXPECT_FALSE(before.empty()) << "no thread's CPU time could be read";
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(period);
    const auto after = threadCpuNanoseconds();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
    long long busiest = 0;
    for (const auto& [thread, used] : after) {
        const auto earlier = before.find(thread);
        busiest = std::max(busiest, used - (earlier == before.end() ? 0 : earlier->second));
    }
    return static_cast<double>(busiest) / static_cast<double>(elapsed.count());
}

class PausedReadingTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        server = std::make_unique<TessaronWebSocketServer>(0, std::unordered_set<std::string>{});
        server->start();
    }
    std::size_t departures() const { return log.count("session onClose") + log.count("session onError"); }

    // Declared first: destroyed after the server, whose threads log into it.
    test::CapturingLogDestination log{LogLevel::Debug};
    std::unique_ptr<TessaronWebSocketServer> server;
};

// Peers that each send 2,000 small commands while another's command holds the command thread:
// each is read no further with its socket full of unread commands. They cost the io thread no
// more than idle ones would, and their reset is still seen within about a second, none of their
// commands run.
TEST_P(PausedReadingTest, PausedConnectionsCostNothingAndTheirGoingIsSeenWithinASecond) {
    const int peerCount = GetParam();
    test::CommandThreadHold hold("pausedProbe");
    const auto holder = hold.holdThrough(server->getPort());
    ASSERT_TRUE(holder);

    const std::string commands = hold.countCommands(2000);
    std::vector<std::unique_ptr<test::RawTcpClient>> peers;
    for (int i = 0; i < peerCount; ++i) {
        peers.push_back(test::openRawWebSocket(server->getPort()));
        ASSERT_TRUE(peers.back()->send(commands));
    }
    // Until every connection has read what it may and paused.
    std::this_thread::sleep_for(500ms);
    const double share = busiestThreadShare(1500ms);
    RecordProperty("busiest_thread_percent", std::to_string(share * 100.0));
    // Idle, no thread of this process takes more than a hundredth of a core or two (timers, polls);
    // one that spins takes a whole one.
    EXPECT_LT(share, 0.05) << peerCount << " paused connections";

    // Resets: a peer's end waits in its own socket behind the commands that the server's has no
    // room for, and reaches the server only once it reads them (ends are shown with fewer
    // commands in CommandsOfConnectionsThatWentWhileTheThreadWasBusyNeverRun).
    const std::size_t departedBefore = departures();
    const auto began = std::chrono::steady_clock::now();
    for (auto& peer : peers) {
        peer->reset();
    }
    // Seen by the server itself, long before its heartbeat would give up on them.
    EXPECT_TRUE(test::waitUntil([&] { return departures() == departedBefore + peerCount; }, 3s))
        << departures() - departedBefore << " of " << peerCount << " seen to go";
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
    ASSERT_TRUE(hold.holding.load());
    hold.release();
    ASSERT_NE(test::readServerFrame(*holder).find(R"("id":1)"), std::string::npos);
    EXPECT_EQ(hold.counted(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, PausedReadingTest, ::testing::Values(1, 5, 20),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

} // namespace
} // namespace tessaron
