// The server driving the HTTP file services for a client we did not write (curl): streamed
// downloads through bodyProducer and streamed uploads through onBodyChunk, onBodyComplete and
// sendResponse.
#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/http/FileUpload.h"
#include "tessaron/net/http/StaticFileServer.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace tessaron::websocket {
namespace {

std::string patternedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class WebSocketServerFileServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(files.file("served"));
        std::filesystem::create_directory(files.file("uploads"));
        config.rootDirectory = files.file("served");
        config.uploadDirectory = files.file("uploads");
        config.enableUploads = true;
        server = std::make_unique<WebSocketServer>(test::loopbackServerOptions());
        const http::FileServerConfig* shared = &config;
        server->addRoute(http::HttpMethod::GET, "/files/{name}", [shared](const http::HttpRequest& request,
                                                                          http::HttpResponse& response,
                                                                          const http::RouteParams& params) {
            http::serveStaticFile(request, params.at("name"), *shared, response);
        });
        server->addRoute(http::HttpMethod::POST, "/upload", [shared](const http::HttpRequest& request,
                                                                     http::HttpResponse& response,
                                                                     const http::RouteParams&) {
            http::handleFileUpload(request, "", *shared, response);
        });
        server->start();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server->getPort()) + path;
    }

    test::CapturingLogDestination networkLog{networkLogger, LogLevel::Trace};
    test::TemporaryDirectory files;
    http::FileServerConfig config;
    std::unique_ptr<WebSocketServer> server;
};

TEST_F(WebSocketServerFileServicesTest, DownloadsFilesWholeAndChunkedWithRanges) {
    config.maxFileSize = 1000;
    config.chunkSize = 300;
    const std::string small = patternedBytes(1000);
    const std::string large = patternedBytes(2500);
    writeFile(files.file("served/small.bin"), small);
    writeFile(files.file("served/large.bin"), large);

    struct Case {
        std::string name;
        std::string range;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"small.bin", "", small},
        {"large.bin", "", large},
        {"large.bin", "100-2299", large.substr(100, 2200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.range);
        std::vector<std::string> command{"curl", "-sS", "--fail", "--max-time", "30", url("/files/" + c.name)};
        if (!c.range.empty()) {
            command.insert(command.end() - 1, {"--range", c.range});
        }
        const test::CommandResult result = test::runCommand(command);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.standardOutput == c.expected) << result.standardOutput.size() << " bytes";
    }
    EXPECT_EQ(test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url("/files/absent.bin")})
                  .standardOutput,
              "404");
}

TEST_F(WebSocketServerFileServicesTest, UploadsBodiesReadWholeAndStreamedAndReleasesTheirSessions) {
    // One below and one above the size from which the server streams a body to its handler.
    const std::string smallUpload = patternedBytes(1000);
    const std::string largeUpload = patternedBytes(static_cast<std::size_t>(maxWholeBodySize) + 1000000);
    writeFile(files.file("small.bin"), smallUpload);
    writeFile(files.file("large.bin"), largeUpload);
    for (const std::string name : {"small.bin", "large.bin"}) {
        SCOPED_TRACE(name);
        const test::CommandResult result =
            test::runCommand({"curl", "-sS", "--max-time", "60", "-w", "\n%{http_code}", "-F",
                              "file=@" + files.file(name), url("/upload")});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput.substr(result.standardOutput.rfind('\n') + 1), "201");
        EXPECT_TRUE(readFile(files.file("uploads/" + name)) == readFile(files.file(name)));
    }
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

TEST_F(WebSocketServerFileServicesTest, ARefusedUploadReachesAClientStillSendingItsBody) {
    config.enableUploads = false;
    writeFile(files.file("large.bin"), std::string(static_cast<std::size_t>(maxWholeBodySize) + 1000, 'x'));
    // Without waiting for "100 Continue": the body is on its way when the refusal is sent.
    const test::CommandResult result =
        test::runCommand({"curl", "-s", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:",
                          "-F", "file=@" + files.file("large.bin"), url("/upload")});
    EXPECT_EQ(result.standardOutput, "403");
    EXPECT_FALSE(std::filesystem::exists(files.file("uploads/large.bin")));
}

} // namespace
} // namespace tessaron::websocket
