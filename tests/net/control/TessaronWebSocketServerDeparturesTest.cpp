// Peers of the control server that leave without a Close: what the host's logs get of it.

#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include "tessaron/core/InstanceLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

const auto* const departuresTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// A browser tab closed, a client killed: WebSocket peers that reset or end their connections, idle
// or with a command under way, and uploads abandoned part way. Each departure is one line at info
// level, and neither the network log nor the host's log gets a warning or an error for it.
TEST(TessaronWebSocketServerDeparturesTest, APeerLeavingWithoutACloseIsOneInfoLineAndNoError) {
    // Declared first: destroyed after the server, whose threads log into them.
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Info);
    test::CapturingLogDestination hostLog(LogLevel::Info);
    TessaronWebSocketServer server(0, std::unordered_set<std::string>{});
    server.start();
    const int port = server.getPort();

    constexpr int rounds = 5;
    const std::string upload =
        "POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: 10000000\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"abandoned.bin\"\r\n\r\n" +
        std::string(200000, 'u');
    const std::vector<std::uint8_t> command = test::maskedFrame(
        0x81, R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID"}})");
    for (int round = 0; round < rounds; ++round) {
        auto idleReset = test::openRawWebSocket(port);
        idleReset->reset();
        auto idleEnd = test::openRawWebSocket(port);
        idleEnd->close();
        auto commandReset = test::openRawWebSocket(port);
        commandReset->send(command);
        commandReset->reset();
        test::RawTcpClient uploader(port);
        uploader.send(upload);
        // Until the server has read into the body, so that it leaves during the request.
        ASSERT_TRUE(test::waitUntil([&] { return networkLog.count("Accept:") == std::size_t(4 * (round + 1)); }));
        std::this_thread::sleep_for(50ms);
        uploader.reset();
    }
    EXPECT_TRUE(test::waitUntil([&] { return networkLog.count("The peer left") == 4 * rounds; }))
        << networkLog.count("The peer left");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(networkLog.count("The peer left"), std::size_t{4 * rounds});
    for (const auto& [level, message] : networkLog.entries()) {
        if (level <= LogLevel::Warning) {
            ADD_FAILURE() << message;
        }
    }
    for (const auto& [level, message] : hostLog.entries()) {
        if (level <= LogLevel::Warning) {
            ADD_FAILURE() << message;
        }
    }
    server.stop();
}

} // namespace
} // namespace tessaron
