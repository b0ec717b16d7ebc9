// Which Host names the control server serves, for curl and for upgrades: a page whose domain is
// re-resolved to the server's address (DNS rebinding) names that domain, and is not served.
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"

#include "tessaron/core/FileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the environment that sets up the SDK and its temporary directory before any test in
// this file runs.
const auto* const controlServerHostTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

class ControlServerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::writeFile(test::InitializedSdkEnvironment::temporaryDirectory() + "/user/x.txt",
                              reinterpret_cast<const std::uint8_t*>("asset"), 5);
        ControlServerOptions options;
        // Declared as "Mixer.LAN". The case "mixer.lan" expects 200, so the name is matched
        // without regard to case.
        options.hostNames = {"Mixer.LAN"};
        server = std::make_unique<TessaronWebSocketServer>(
            0, std::unordered_set<std::string>{"http://studio.example:8080", "*"}, options);
        server->start();
        port = std::to_string(server->getPort());
    }

    std::unique_ptr<TessaronWebSocketServer> server;
    std::string port;
};

TEST_F(ControlServerHostTest, CurlIsServedOnlyWhenItsHostNamesTheServer) {
    struct Case {
        std::string host;
        int status;
    };
    // One port past the server's, wrapping to 1 at 65535 so it stays a valid port. For example,
    // 40000 gives "40001", which must be refused as naming another server.
    const std::string other = std::to_string(server->getPort() == 65535 ? 1 : server->getPort() + 1);
    // Loopback names, "localhost." with a trailing dot, the bracketed IPv6 loopback and an empty
    // port are served. Other names, other ports, unbracketed or unclosed IPv6, and a port with
    // extra characters get 421.
    const std::vector<Case> cases{
        {"127.0.0.1:" + port, 200},
        {"127.0.0.1", 200},
        {"localhost:" + port, 200},
        {"LOCALHOST.:" + port, 200},
        {"[::1]:" + port, 200},
        {"studio.example:" + port, 200},
        {"studio.example:8080", 200},
        {"mixer.lan", 200},
        {"localhost:", 200},  // an empty port is the default one
        {"[::1]:", 200},
        {"", 400},  // no Host at all, which HTTP/1.1 requires
        {"rebind.example:" + port, 421},
        {"127.0.0.1:" + other, 421},
        {"10.1.2.3:" + port, 421},
        {"::1:" + port, 421},
        {"studio.example.rebind.example:" + port, 421},
        {"127.0.0.1:" + port + "x", 421},
        {"[::1:" + port, 421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const test::CommandResult result =
            test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                              // "Host:" alone: curl sends none.
                              c.host.empty() ? "Host:" : "Host: " + c.host,
                              "http://127.0.0.1:" + port + "/assets/user/x.txt"});
        // With "-o /dev/null", standard output holds only the "%{http_code}" text.
        EXPECT_EQ(result.standardOutput, std::to_string(c.status));
    }
    // HTTP/1.0 needs no Host.
    const test::CommandResult old = test::runCommand({"curl", "-s", "-0", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                                      "Host:", "http://127.0.0.1:" + port + "/assets/user/x.txt"});
    // Under "-0" (HTTP/1.0), an absent Host is still served, while the same request over HTTP/1.1
    // gets 400 above.
    EXPECT_EQ(old.standardOutput, "200");
    // What a rebinding page's browser does: the name resolves to the server's address.
    const test::CommandResult rebound = test::runCommand(
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--resolve", "rebind.example:" + port + ":127.0.0.1",
         "http://rebind.example:" + port + "/assets/user/x.txt"});
    EXPECT_EQ(rebound.standardOutput, "421");
}

TEST_F(ControlServerHostTest, UpgradesAreRefusedForAnotherHostToo) {
    for (const auto& [host, status] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1:" + port, "HTTP/1.1 101 Switching Protocols"},
             {"rebind.example:" + port, "HTTP/1.1 421 Misdirected Request"}}) {
        SCOPED_TRACE(host);
        test::RawTcpClient client(server->getPort());
        std::string request = test::upgradeRequest("/");
        // Swaps the 15 characters of "Host: localhost" in the upgrade request for the case's Host
        // field.
        request.replace(request.find("Host: localhost"), 15, "Host: " + host);
        ASSERT_TRUE(client.send(request));
        // Only the head is read. The matching Host switches protocols, and the rebound name is
        // refused before any upgrade.
        EXPECT_EQ(test::statusLine(client.readUntil("\r\n\r\n")), status);
    }
}

} // namespace
} // namespace tessaron
