// A control server whose process may open few descriptors, and a crowd of idle connections from
// one address that would take them all: others are still served.

#include "support/ChildProcess.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPrograms.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using test::RawTcpClient;

TEST(ControlServerDescriptorLimitTest, ACrowdOfIdleConnectionsFromOneAddressLeavesOthersServed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own (their memory checks open pipes)";
#endif
    // The review's 1,024 descriptors and 1,100 connections, scaled down.
    constexpr int descriptorLimit = 256;
    constexpr int crowd = 300;
    test::TemporaryDirectory directory;
    test::ChildProcess server({test::testProgramPath("DescriptorLimitedControlServer"),
                               std::to_string(descriptorLimit), directory.path()});
    ASSERT_TRUE(server.isRunning());
    const std::string portFile = directory.path() + "/port";
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(portFile); }, 30s));
    int port = 0;
    std::ifstream(portFile) >> port;
    ASSERT_GT(port, 0);

    // This process holds the crowd's ends.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(crowd + 64));

    std::vector<std::unique_ptr<RawTcpClient>> idle;
    for (int i = 0; i < crowd; ++i) {
        auto client = std::make_unique<RawTcpClient>(port);
        client->send(test::upgradeRequest("/"));
        idle.push_back(std::move(client));
    }
    std::size_t upgraded = 0;
    for (const auto& client : idle) {
        upgraded += test::statusLine(client->readUntil("\r\n\r\n", 20s)) == "HTTP/1.1 101 Switching Protocols" ? 1 : 0;
    }
    // The premise: the crowd is more than the server would have descriptors for, and it holds
    // what one address may (the default cap, half of what 256 descriptors fit).
    EXPECT_GT(static_cast<rlim_t>(crowd), static_cast<rlim_t>(descriptorLimit));
    EXPECT_EQ(upgraded, 48u);

    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    RawTcpClient get(port, "127.0.0.2");
    get.send("GET /assets/system/none.wav HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(test::statusLine(get.readToEnd()), "HTTP/1.1 404 Not Found");

    RawTcpClient command(port, "127.0.0.2");
    command.send(test::upgradeRequest("/"));
    ASSERT_EQ(test::statusLine(command.readUntil("\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
    command.send(test::maskedFrame(
        0x81, R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID"}})"));
    EXPECT_NE(test::readServerFrame(command).find(R"("result":"tessaron")"), std::string::npos);
}

} // namespace
} // namespace tessaron
