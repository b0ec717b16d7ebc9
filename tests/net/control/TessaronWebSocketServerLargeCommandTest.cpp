#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeProcess.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"
#include "support/WsTestClient.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using nlohmann::json;

const auto* const largeCommandTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

std::string getValueCommand(int id, const std::string& padding = "") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID"})" + padding + "}";
}

// What a frame declares before its payload: the header, the 16-bit length and the masking key.
std::vector<std::uint8_t> declaredOnly(const std::vector<std::uint8_t>& frame) {
    return {frame.begin(), frame.begin() + 8};
}

TEST(TessaronWebSocketServerLargeCommandTest, ACommandOverTheLimitGets1009OnWhatItsFramesDeclare) {
    test::CapturingLogDestination quiet(LogLevel::None);
    ControlServerOptions options;
    options.maxCommandSize = 4096;
    TessaronWebSocketServer server(0, {}, options);
    server.start();
    const std::string tooBig("\x03\xF1", 2);
    const std::string atTheLimit = getValueCommand(1, std::string(4096 - getValueCommand(1).size(), ' '));
    ASSERT_EQ(atTheLimit.size(), 4096u);

    // No byte of the payload that goes past the limit is sent: the refusal comes on the length.
    auto whole = test::openRawWebSocket(server.getPort());
    whole->send(declaredOnly(test::maskedFrame(0x81, atTheLimit + " ")));
    EXPECT_EQ(test::readServerFrame(*whole), test::unmaskedFrame(0x88, tooBig));
    EXPECT_TRUE(whole->waitForClose());

    auto fragmented = test::openRawWebSocket(server.getPort());
    fragmented->send(test::maskedFrame(0x01, atTheLimit.substr(0, 4000)));
    fragmented->send(declaredOnly(test::maskedFrame(0x80, atTheLimit.substr(4000) + " ")));
    EXPECT_EQ(test::readServerFrame(*fragmented), test::unmaskedFrame(0x88, tooBig));
    EXPECT_TRUE(fragmented->waitForClose());

    auto fitting = test::openRawWebSocket(server.getPort());
    fitting->send(test::maskedFrame(0x01, atTheLimit.substr(0, 4000)));
    fitting->send(test::maskedFrame(0x80, atTheLimit.substr(4000)));
    const std::string reply = test::readServerFrame(*fitting);
    EXPECT_NE(reply.find(R"("result":"tessaron")"), std::string::npos) << reply;
}

// Peers that declare large commands and trickle them hold only what has come of them: four that
// declare all the memory total between them leave a fifth's command of 100 KiB answered. A command
// that the whole total could not hold gets 1009 on its declaration.
TEST(TessaronWebSocketServerLargeCommandTest, PeersThatDeclareLargeCommandsHoldOnlyWhatHasCome) {
    test::CapturingLogDestination quiet(LogLevel::None);
    constexpr std::size_t MiB = 1 << 20;
    ControlServerOptions options;
    options.maxBufferedBytes = 4 * MiB;
    TessaronWebSocketServer server(0, {}, options);
    server.start();
    // The header with its 64-bit length and masking key, and the first 16 KiB.
    constexpr std::size_t declaredAndStarted = 14 + 16384;
    const std::vector<std::uint8_t> declared = test::maskedFrame(0x81, getValueCommand(1, std::string(MiB, ' ')));
    std::vector<std::unique_ptr<test::RawTcpClient>> tricklers;
    for (int i = 0; i < 4; ++i) {
        tricklers.push_back(test::openRawWebSocket(server.getPort()));
        ASSERT_TRUE(tricklers.back()->send(std::vector<std::uint8_t>(declared.begin(), declared.begin() + declaredAndStarted)));
    }
    for (const auto& trickler : tricklers) {
        ASSERT_TRUE(trickler->send(std::vector<std::uint8_t>(declared.begin() + declaredAndStarted,
                                                             declared.begin() + declaredAndStarted + 1024)));
    }

    auto honest = test::openRawWebSocket(server.getPort());
    ASSERT_TRUE(honest->send(test::maskedFrame(0x81, getValueCommand(2, std::string(100 * 1024, ' ')))));
    const std::string reply = test::readServerFrame(*honest);
    EXPECT_NE(reply.find(R"("result":"tessaron")"), std::string::npos) << reply;

    const std::vector<std::uint8_t> tooLarge = test::maskedFrame(0x81, std::string(4 * MiB + 1, ' '));
    auto greedy = test::openRawWebSocket(server.getPort());
    ASSERT_TRUE(greedy->send(std::vector<std::uint8_t>(tooLarge.begin(), tooLarge.begin() + 14)));
    EXPECT_EQ(test::readServerFrame(*greedy), test::unmaskedFrame(0x88, std::string("\x03\xF1", 2)));
}

// The default carries an "uploadFile" of the largest file the HTTP asset route reads whole (50 MiB,
// 66.7 MiB as Base64) with room for the rest of the command; a smaller file shows the road works.
TEST(TessaronWebSocketServerLargeCommandTest, TheDefaultLimitCarriesAnUploadOfWhatTheHttpRouteReadsWhole) {
    TESSARON_REQUIRE_NODE();
    constexpr std::uint64_t largestWholeBody = 52428800;
    const std::uint64_t largestBase64 = (largestWholeBody + 2) / 3 * 4;
    EXPECT_EQ(ControlServerOptions().maxCommandSize, 70254592U);
    EXPECT_GE(ControlServerOptions().maxCommandSize, largestBase64 + 65536);

    TessaronWebSocketServer server(0, {});
    server.start();
    test::WsTestClient client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(server.getPort()) + "/");
    ASSERT_EQ(client.nextEvent()["event"], "open");
    std::vector<std::uint8_t> content(4 << 20);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
    }
    const json command = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "callAction"},
                          {"params",
                           {{"objectURI", "tessaron"},
                            {"actionName", "uploadFile"},
                            {"params",
                             {{"path", "@user/large.bin"}, {"size", content.size()}, {"data", Base64::encode(content)}}}}}};
    client.sendText(command.dump());
    const json reply = json::parse(client.nextEventOf("message")["data"].get<std::string>());
    EXPECT_EQ(reply, json::parse(R"({"id":1,"jsonrpc":"2.0","result":null})"));
    const std::string stored = test::InitializedSdkEnvironment::temporaryDirectory() + "/user/large.bin";
    EXPECT_EQ(FileSystem::readFile(stored), content);
    std::filesystem::remove(stored);
}

// A command whose values would cost the server gigabytes gets an error naming the limit, and its
// connection and the others go on.
TEST(TessaronWebSocketServerLargeCommandTest, ACommandTooCostlyToReadIsAnsweredWithTheLimitItHit) {
    TESSARON_REQUIRE_NODE();
    test::CapturingLogDestination quiet(LogLevel::None);
    TessaronWebSocketServer server(0, {});
    server.start();
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.getPort()) + "/";
    test::WsTestClient crafting(*test::findNode(), url);
    test::WsTestClient other(*test::findNode(), url);
    ASSERT_EQ(crafting.nextEvent()["event"], "open");
    ASSERT_EQ(other.nextEvent()["event"], "open");

    std::string zeros = ",\"pad\":[0";
    while (zeros.size() < (4 << 20)) {
        zeros += ",0";
    }
    crafting.sendText(getValueCommand(1, zeros + "]"));
    other.sendText(getValueCommand(2));
    EXPECT_EQ(json::parse(other.nextEventOf("message")["data"].get<std::string>())["result"], "tessaron");
    EXPECT_EQ(crafting.nextEventOf("message")["data"],
              R"({"error":{"message":"Error processing command: JSON document too costly: its values would take )"
              R"(more than 64 MiB in memory"},"jsonrpc":"2.0"})");
    crafting.sendText(getValueCommand(3));
    EXPECT_EQ(json::parse(crafting.nextEventOf("message")["data"].get<std::string>())["id"], 3);
}

} // namespace
} // namespace tessaron
