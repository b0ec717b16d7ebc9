// Uploads that stream at a link's pace beside commands, with the command thread free: what the
// uploads gather before it goes to their files cannot keep a command from the memory total,
// however slowly they come.
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/MultipartBodyBuilder.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

const auto* const controlServerSlowUploadTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The bytes of one upload's file, unlike another's and unlike at each offset.
std::string fileContent(std::size_t size, char marker) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    content[0] = marker;
    return content;
}

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A multipart upload sent by a raw peer in three parts: the head with the start of the body, which
// the command thread sees before the body goes on; a first part quickly; then nothing (a link
// that stalls mid-piece, or a peer doing it on purpose) until the test sends the rest.
struct StalledUpload {
    std::string content;
    std::string opening;
    std::string firstPart;
    std::string rest;
    std::unique_ptr<test::RawTcpClient> peer;
};

StalledUpload startUpload(int port, int index, std::size_t fileSize, std::size_t sentFirst, bool chunked) {
    constexpr std::size_t openingSize = 1024;
    StalledUpload upload;
    upload.content = fileContent(fileSize, static_cast<char>('A' + index));
    test::MultipartBodyBuilder body("slowupload");
    body.addFile("f", "slow" + std::to_string(index) + ".bin", upload.content);
    const std::string text = body.text();
    std::string head = "POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + body.contentType() + "\r\n";
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        upload.opening = head + chunk(text.substr(0, openingSize));
        upload.firstPart = chunk(text.substr(openingSize, sentFirst - openingSize));
        upload.rest = chunk(text.substr(sentFirst)) + "0\r\n\r\n";
    } else {
        head += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
        upload.opening = head + text.substr(0, openingSize);
        upload.firstPart = text.substr(openingSize, sentFirst - openingSize);
        upload.rest = text.substr(sentFirst);
    }
    upload.peer = std::make_unique<test::RawTcpClient>(port);
    return upload;
}

std::string paddedCommand(int id, std::size_t padding) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "getValue"},
                          {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}},
                          {"padding", std::string(padding, ' ')}}
        .dump();
}

// Two uploads that each send just under a streamed piece (8 MiB) and stall would, were their
// gathering bounded by the whole total, hold all of a 16 MiB total between them for as long as
// they last: every command over a read's worth would wait for room until the window rule closed it
// with 1013. Uploads gather only while half the total stays free, so a 1 MiB command is answered at
// once, and the uploads still finish and are stored whole. Both ways a body streams: with a
// Content-Length and in chunks.
TEST(ControlServerSlowUploadTest, StalledUploadsLeaveCommandsTheirRoomAndStillFinish) {
    constexpr std::size_t MiB = 1 << 20;
    constexpr std::size_t total = 16 * MiB;
    constexpr std::size_t fileSize = 12 * MiB;
    // Just under a piece, and together nearly all of the total.
    constexpr std::size_t sentFirst = 8 * MiB - 256 * 1024;
    static_assert(2 * sentFirst + MiB > total, "the uploads could not keep the command out");
    test::CapturingLogDestination log(LogLevel::Info);
    const std::string directory = test::InitializedSdkEnvironment::assetDirectory("user");
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        ControlServerOptions options;
        options.maxBufferedBytes = total;
        TessaronWebSocketServer server(0, {}, options);
        server.start();
        std::vector<StalledUpload> uploads;
        const std::size_t startedBefore = log.count("Received file upload to: @user");
        for (int i = 0; i < 2; ++i) {
            uploads.push_back(startUpload(server.getPort(), i, fileSize, sentFirst, chunked));
            ASSERT_TRUE(uploads.back().peer->send(uploads.back().opening));
            // Once the command thread has said where it goes, the body streams to its file.
            ASSERT_TRUE(test::waitUntil(
                [&] { return log.count("Received file upload to: @user") == startedBefore + uploads.size(); }));
            ASSERT_TRUE(uploads.back().peer->send(uploads.back().firstPart));
        }
        // Long enough for what they sent to be read.
        std::this_thread::sleep_for(1s);

        auto honest = test::openRawWebSocket(server.getPort());
        ASSERT_TRUE(honest->send(test::maskedFrame(0x81, paddedCommand(7, MiB))));
        const std::string reply = test::readServerFrame(*honest, 5s);
        EXPECT_NE(reply.find(R"("id":7,"jsonrpc":"2.0","result":"tessaron")"), std::string::npos)
            << reply.substr(0, 200);

        std::map<std::string, std::string> expected;
        for (StalledUpload& upload : uploads) {
            ASSERT_TRUE(upload.peer->send(upload.rest));
            expected["slow" + std::to_string(upload.content[0] - 'A') + ".bin"] = upload.content;
        }
        for (StalledUpload& upload : uploads) {
            EXPECT_EQ(test::statusLine(upload.peer->readUntil("\r\n", 30s)), "HTTP/1.1 201 Created");
        }
        const std::map<std::string, std::string> stored = test::filesIn(directory);
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_TRUE(stored == expected) << "a stored file differs from what was sent";
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::filesystem::remove_all(entry.path());
        }
    }
}

} // namespace
} // namespace tessaron
