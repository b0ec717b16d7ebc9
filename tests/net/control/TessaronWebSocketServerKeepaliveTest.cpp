#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeProcess.h"
#include "support/PythonWebsockets.h"
#include "support/RunCommand.h"
#include "support/WsTestClient.h"

#include "tessaron/core/FileSystem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace tessaron {
namespace {

using nlohmann::json;

const auto* const keepaliveTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// A file of 3 MiB whose bytes are not all alike (a fragment lost or repeated shows) in the user
// assets, and its SHA-256.
std::string writeLongAsset(const std::string& name) {
    std::vector<std::uint8_t> content(std::size_t{3} << 20);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>((i * 131 + i / 4096) & 0xFF);
    }
    const std::string path = test::InitializedSdkEnvironment::temporaryDirectory() + "/user/" + name;
    EXPECT_TRUE(FileSystem::writeFile(path, content.data(), content.size()));
    return test::runCommand({"sha256sum", path}).standardOutput.substr(0, 64);
}

// node's ws reassembles a reply of many fragments to the same bytes.
TEST(TessaronWebSocketServerKeepaliveTest, NodeWsReassemblesALongReply) {
    TESSARON_REQUIRE_NODE();
    TessaronWebSocketServer server(0, std::unordered_set<std::string>{});
    server.start();
    const std::string digest = writeLongAsset("node.bin");
    test::WsTestClient client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(server.getPort()) + "/");
    ASSERT_EQ(client.nextEvent()["event"], "open");
    client.sendText(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "callAction"},
                         {"params", {{"objectURI", "tessaron"}, {"actionName", "downloadFile"},
                                     {"params", {{"path", "@user/node.bin"}}}}}}
                        .dump());
    const json event = client.nextEventOf("message");
    ASSERT_TRUE(event.contains("data")) << event;
    const std::string data = json::parse(event["data"].get<std::string>())["result"]["data"].get<std::string>();
    // Decoded by another program, against the file's digest.
    const std::string encoded = test::InitializedSdkEnvironment::temporaryDirectory() + "/node.b64";
    ASSERT_TRUE(FileSystem::writeFile(encoded, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    EXPECT_EQ(test::runCommand({"sh", "-c", "base64 -d '" + encoded + "' | sha256sum"}).standardOutput.substr(0, 64),
              digest);
    server.stop();
}

// A reply slower than a Python websockets client's own Ping timeout, to a client that reads
// slowly: its Pings are answered between the reply's fragments, so its keepalive holds and the
// whole reply arrives. The library's default keepalive is a Ping every 20 s given 20 s for its Pong;
// here both are shortened, and the reply lasts several of them.
TEST(TessaronWebSocketServerKeepaliveTest, APythonClientsKeepaliveHoldsThroughALongReply) {
    TESSARON_REQUIRE_PYTHON_WEBSOCKETS();
    TessaronWebSocketServer server(0, std::unordered_set<std::string>{});
    server.start();
    const std::string digest = writeLongAsset("keepalive.bin");

    // A Ping every 0.2 s, 1 s for its Pong; a 16 KiB receive buffer read at 800 KB/s: the reply
    // (4 MiB of Base64) takes some 5 s.
    const test::CommandResult result =
        test::runCommand({test::pythonWithWebsockets(), test::pythonClientScript("slow-download.py"),
                          "ws://127.0.0.1:" + std::to_string(server.getPort()) + "/", "@user/keepalive.bin", "0.2",
                          "1.0", "16384", "800000"});
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput;
    const json outcome = json::parse(result.standardOutput);
    EXPECT_FALSE(outcome.contains("error")) << outcome;
    EXPECT_EQ(outcome.value("sha256", ""), digest);
    EXPECT_EQ(outcome.value("size", 0), std::size_t{3} << 20);
    // The premise: the reply lasted several Ping timeouts.
    EXPECT_GT(outcome["seconds"].get<double>(), 3.0) << outcome;
    RecordProperty("outcome", outcome.dump());
    server.stop();
}

} // namespace
} // namespace tessaron
