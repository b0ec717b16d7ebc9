#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

const auto* const tessaronWebSocketServerLoadTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// 100 control clients at once, each sending commands back to back; none may lose a reply or
// get another's. A few seconds here; TESSARON_LOAD_SECONDS=60 (or tests/net/clients/control-load.js
// against scripts/run serve) runs it for longer.
TEST(TessaronWebSocketServerLoadTest, HundredClientsSendingCommandsLoseNoReply) {
    TESSARON_REQUIRE_NODE();
    test::CapturingLogDestination log(LogLevel::Warning);
    TessaronWebSocketServer server(0, {});
    server.start();
    const char* configured = std::getenv("TESSARON_LOAD_SECONDS");
    const std::string seconds = configured != nullptr ? configured : "3";

    test::NodeProcess load(*test::findNode(), "control-load.js",
                           {"ws://127.0.0.1:" + std::to_string(server.getPort()) + "/", "100", seconds});
    const auto line = load.readLine(std::chrono::seconds(std::atoi(seconds.c_str()) + 60));
    ASSERT_TRUE(line.has_value());
    const nlohmann::json totals = nlohmann::json::parse(*line);
    std::printf("%s\n", line->c_str());
    EXPECT_EQ(totals["opened"], 100);
    EXPECT_GT(totals["received"].get<int>(), 100);
    EXPECT_EQ(totals["received"], totals["sent"]);
    EXPECT_EQ(totals["lost"], 0);
    EXPECT_EQ(totals["wrong"], 0);
    EXPECT_EQ(totals["errors"], 0);
    EXPECT_EQ(totals["closedEarly"], 0);
}

} // namespace
} // namespace tessaron
