// Upload refusals of the control server as clients meet them that write their whole body before
// they read (a raw socket, curl without "Expect"), whether the head decides the refusal, the
// command thread does while the body arrives, or the server's total of pending uploads does while
// the file is written.
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/InstanceLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

const auto* const controlServerUploadRefusalTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

constexpr char boundary[] = "XyZ";
constexpr int rounds = 2;

// One file part of about size bytes.
std::string multipartBody(std::size_t size) {
    return std::string("--") + boundary +
           "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n" + std::string(size, 'b') +
           "\r\n--" + boundary + "--\r\n";
}

std::string chunked(const std::string& body) {
    std::string encoded;
    constexpr std::size_t piece = 65536;
    for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        const std::size_t size = std::min(piece, body.size() - offset);
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", size);
        encoded += head + body.substr(offset, size) + "\r\n";
    }
    return encoded + "0\r\n\r\n";
}

// Chunked, or with a length: 16 MiB either way (two pieces handed to the upload), or 55 MB, above
// what the server reads whole before the route answers.
enum class Framing { Chunked, Length, LargeLength };

struct Case {
    const char* name;
    std::string contentType;
    Framing framing;
    int status;
};

// Writes the whole request, then reads: the status line's code, 0 when none came.
int statusOfRawClient(int port, const Case& c, const std::string& body) {
    test::RawTcpClient client(port);
    const bool isChunked = c.framing == Framing::Chunked;
    const std::string framing = isChunked ? "Transfer-Encoding: chunked\r\n"
                                          : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.send("POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + c.contentType + "\r\n" + framing +
                "\r\n" + (isChunked ? chunked(body) : body));
    const std::string line = test::statusLine(client.readUntil("\r\n"));
    return line.size() > 12 ? std::atoi(line.c_str() + 9) : 0;
}

int statusOfCurl(int port, const Case& c, const std::string& bodyFile) {
    std::vector<std::string> command = {"curl", "-s", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
                                        "-H", "Expect:", "-H", "Content-Type: " + c.contentType,
                                        "--data-binary", "@" + bodyFile};
    if (c.framing == Framing::Chunked) {
        command.insert(command.end(), {"-H", "Transfer-Encoding: chunked"});
    }
    command.push_back("http://127.0.0.1:" + std::to_string(port) + "/assets/user");
    return std::atoi(test::runCommand(command).standardOutput.c_str());
}

class ControlServerUploadRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        bodies[0] = multipartBody(16u << 20);
        bodies[1] = multipartBody(55u << 20);
        for (int i = 0; i < 2; ++i) {
            std::ofstream(files.file("body" + std::to_string(i)), std::ios::binary) << bodies[i];
        }
    }

    // Each case a few times from each client; nothing is left in the upload directory.
    void expectStatuses(int port, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int size = c.framing == Framing::LargeLength ? 1 : 0;
            for (int round = 0; round < rounds; ++round) {
                EXPECT_EQ(statusOfRawClient(port, c, bodies[size]), c.status) << "raw client, round " << round;
                EXPECT_EQ(statusOfCurl(port, c, files.file("body" + std::to_string(size))), c.status)
                    << "curl, round " << round;
            }
            if (FileSystem::isDirectory(test::InitializedSdkEnvironment::assetDirectory("user"))) {
                EXPECT_TRUE(FileSystem::listDirectory(test::InitializedSdkEnvironment::assetDirectory("user"), true).empty());
            }
        }
        EXPECT_FALSE(networkLog.contains("Bad file descriptor"));
        EXPECT_FALSE(networkLog.contains("Streaming chunk read error"));
    }

    test::CapturingLogDestination networkLog{networkLogger, LogLevel::Debug};
    test::TemporaryDirectory files;
    std::string bodies[2];
};

TEST_F(ControlServerUploadRefusalTest, RefusalsReachAClientThatSendsItsWholeBodyFirst) {
    TessaronWebSocketServer server(0, {});
    server.start();
    const std::string multipart = std::string("multipart/form-data; boundary=") + boundary;
    // From the head.
    expectStatuses(server.getPort(), {{"no boundary, chunked", "multipart/form-data", Framing::Chunked, 400},
                                      {"no boundary, with a length", "multipart/form-data", Framing::Length, 400}});
    // From the command thread, while the body arrives.
    std::filesystem::rename(test::InitializedSdkEnvironment::assetDirectory("user"), test::InitializedSdkEnvironment::assetDirectory("user.away"));
    expectStatuses(server.getPort(), {{"no upload directory, chunked", multipart, Framing::Chunked, 500},
                                      {"no upload directory, with a length", multipart, Framing::LargeLength, 500}});
    std::filesystem::rename(test::InitializedSdkEnvironment::assetDirectory("user.away"), test::InitializedSdkEnvironment::assetDirectory("user"));
}

// The files that unfinished uploads hold count together against the server's total: past it the
// upload is refused (507) and its file removed; a length that alone passes it is refused from
// the head (413).
TEST_F(ControlServerUploadRefusalTest, UploadsPastThePendingTotalAreRefusedAndLeaveNoFile) {
    // Before the server, whose threads log into it.
    test::CapturingLogDestination log(LogLevel::Info);
    ControlServerOptions options;
    // Above one piece handed to an upload (8 MiB), below two.
    options.maxPendingUploadBytes = 12u << 20;
    TessaronWebSocketServer server(0, {}, options);
    server.start();
    const std::string multipart = std::string("multipart/form-data; boundary=") + boundary;
    expectStatuses(server.getPort(), {{"past the total while written", multipart, Framing::Chunked, 507},
                                      {"a length past the total", multipart, Framing::Length, 413}});

    // The total is the server's: an upload waiting for the rest of its body holds its part of it.
    // Its body comes once the command thread has set it up, so its first 8 MiB go to its file as a
    // piece: past what a second upload of 6 MiB may add.
    const std::string held = chunked(multipartBody(10u << 20));
    const std::string directory = test::InitializedSdkEnvironment::assetDirectory("user");
    log.clear();
    test::RawTcpClient first(server.getPort());
    ASSERT_TRUE(first.send("POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + multipart +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("Received file upload to: @user"); }));
    ASSERT_TRUE(first.send(held.substr(0, 9u << 20)));
    ASSERT_TRUE(test::waitUntil([&] {
        for (const std::string& name : FileSystem::listDirectory(directory, true)) {
            std::error_code error;
            const auto size = std::filesystem::file_size(directory + "/" + name, error);
            return !error && size >= (8u << 20);
        }
        return false;
    }));
    const Case second{"a second upload beside it", multipart, Framing::Chunked, 507};
    EXPECT_EQ(statusOfRawClient(server.getPort(), second, multipartBody(6u << 20)), 507);
    ASSERT_TRUE(first.send(held.substr(9u << 20)));
    EXPECT_EQ(test::statusLine(first.readUntil("\r\n")), "HTTP/1.1 201 Created");
    EXPECT_EQ(statusOfRawClient(server.getPort(), {"once it is in place", multipart, Framing::Chunked, 201},
                                multipartBody(6u << 20)),
              201);
    std::vector<std::string> stored = FileSystem::listDirectory(test::InitializedSdkEnvironment::assetDirectory("user"), true);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"big.bin", "big_1.bin"}));
}

} // namespace
} // namespace tessaron
