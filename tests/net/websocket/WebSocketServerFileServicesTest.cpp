// The server driving the HTTP file services for a client we did not write (curl): downloads read
// a piece at a time through bodyProducer and streamed uploads through onBodyChunk, onBodyComplete and
// sendResponse.
#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/MultipartBodyBuilder.h"
#include "support/ChildProcess.h"
#include "support/RawTcpClient.h"
#include "support/ResidentMemory.h"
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::websocket {
namespace {

// The multiplier 131 is odd, so neighbouring bytes differ, and i / 251 shifts the pattern every
// 251 bytes, so a slice at the wrong offset does not match; for example, i = 251 gives (32881 + 1)
// & 0xFF = 114.
std::string patternedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return bytes;
}

// The temporary stream truncates any existing file and is closed at the end of the statement, so
// the file is complete before the next line runs.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty string, because the unopened stream's iterator starts at its end.
std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The routes reach config through a pointer, so a test may change config after SetUp and the
// running server uses the new values. Members are destroyed in reverse order: the server goes
// first, while the config, the directory and the log capture still exist.
class WebSocketServerFileServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(files.file("served"));
        std::filesystem::create_directory(files.file("uploads"));
        config.rootDirectory = files.file("served");
        config.uploadDirectory = files.file("uploads");
        config.enableUploads = true;
        startServer(test::loopbackServerOptions());
    }
    // The old server is destroyed before the new one is built, so its threads end and its port is
    // released first. The routes are added again each time.
    void startServer(const WebSocketServerOptions& options) {
        server.reset();
        server = std::make_unique<WebSocketServer>(options);
        const http::FileServerConfig* shared = &config;
        // One handler serves both GET and HEAD, taking the file name from the {name} segment of
        // the path.
        const auto download = [shared](const http::HttpRequest& request, http::HttpResponse& response,
                                       const http::RouteParams& params) {
            http::serveStaticFile(request, params.at("name"), *shared, response);
        };
        server->addRoute(http::HttpMethod::GET, "/files/{name}", download);
        server->addRoute(http::HttpMethod::HEAD, "/files/{name}", download);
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

TEST_F(WebSocketServerFileServicesTest, DownloadsFilesWholeInPiecesAndChunkedWithRanges) {
    // The limit is 4194304 bytes, so small.bin (1000) and pieces.bin (3145735) are sent with their
    // length, and large.bin (4196804) is sent chunked.
    config.maxFileSize = 4 << 20;
    config.chunkSize = 65536;
    // Read at once, sent with its length a piece at a time, and chunked.
    const std::string small = patternedBytes(1000);
    const std::string pieces = patternedBytes((3 << 20) + 7);
    const std::string large = patternedBytes((4 << 20) + 2500);
    writeFile(files.file("served/small.bin"), small);
    writeFile(files.file("served/pieces.bin"), pieces);
    writeFile(files.file("served/large.bin"), large);

    struct Case {
        std::string name;
        std::string range;
        std::string expected;
        // What the head announces: the Content-Length, or "" for a chunked body.
        std::string contentLength;
    };
    // Ranges are inclusive: 5 to 2500004 is 2500000 bytes, and 100 to 4196799 is 4196700 bytes,
    // ending 4 bytes short of large.bin's end. A range of large.bin is still chunked, because the
    // file is above the limit.
    const std::vector<Case> cases{
        {"small.bin", "", small, "1000"},
        {"pieces.bin", "", pieces, std::to_string(pieces.size())},
        {"pieces.bin", "5-2500004", pieces.substr(5, 2500000), "2500000"},
        {"large.bin", "", large, ""},
        {"large.bin", "100-4196799", large.substr(100, 4196700), ""},
    };
    const std::string saved = files.file("download.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.range);
        // The -w format prints the Content-Length header, or nothing when the response has none,
        // so standardOutput is compared directly with contentLength.
        std::vector<std::string> command{"curl",   "-sS", "--fail", "--max-time", "30", "-o", saved, "-w",
                                         "%header{content-length}", url("/files/" + c.name)};
        if (!c.range.empty()) {
            // Inserting before end() - 1 keeps the URL as the last argument.
            command.insert(command.end() - 1, {"--range", c.range});
        }
        const test::CommandResult result = test::runCommand(command);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput, c.contentLength);
        const std::string received = readFile(saved);
        // Comparing with == rather than EXPECT_EQ keeps megabytes of bytes out of the failure
        // message, which shows the received size instead.
        EXPECT_TRUE(received == c.expected) << received.size() << " bytes";
    }
    // HEAD must announce the full length with status 200 and deliver no body bytes.
    const test::CommandResult head = test::runCommand(
        {"curl", "-sS", "--head", "-o", "/dev/null", "-w", "%{http_code} %header{content-length} %{size_download}",
         url("/files/pieces.bin")});
    EXPECT_EQ(head.standardOutput, "200 " + std::to_string(pieces.size()) + " 0");
    EXPECT_EQ(test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url("/files/absent.bin")})
                  .standardOutput,
              "404");
}

// The server runs in this process, so its memory shows in residentBytes. The file's content string
// is allocated before the baseline is taken and does not count toward the growth.
TEST_F(WebSocketServerFileServicesTest, PausedReadersOfALargeFileHoldAPieceOfItEach) {
    constexpr std::size_t fileSize = 16 << 20;
    constexpr int readers = 8;
    config.maxFileSize = fileSize;
    const std::string content = patternedBytes(fileSize);
    writeFile(files.file("served/large.bin"), content);
    const std::size_t before = test::residentBytes();

    std::vector<std::unique_ptr<test::RawTcpClient>> peers;
    for (int i = 0; i < readers; ++i) {
        peers.push_back(std::make_unique<test::RawTcpClient>(server->getPort()));
        peers.back()->send("GET /files/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Each peer reads only up to the end of the head and then stops, so every response stalls with
    // its socket buffers full.
    for (const auto& peer : peers) {
        EXPECT_NE(peer->readUntil("\r\n\r\n").find("Content-Length: " + std::to_string(fileSize)),
                  std::string::npos);
    }
    // Each response has started and waits for its peer: a piece each is 8 MiB, the files whole 128.
    const double grownMiB = (static_cast<double>(test::residentBytes()) - static_cast<double>(before)) / 1048576.0;
    // The bound is 8 × 16 / 4 = 32 MiB, between the 8 MiB of one piece per reader and the 128 MiB
    // of whole files.
    EXPECT_LT(grownMiB, readers * static_cast<double>(fileSize >> 20) / 4) << "MiB grown";

    // Readers that only paused get all of it.
    for (const auto& peer : peers) {
        EXPECT_TRUE(peer->readToEnd() == content);
    }
}

// The file starts at 64 MiB and is cut to 1 MiB while curl, limited to 16 MB/s, is still reading
// it, so the transfer needs several seconds and is still under way.
TEST_F(WebSocketServerFileServicesTest, AFileThatShrinksWhileSentEndsTheConnectionShortOfItsLength) {
    constexpr std::uintmax_t fileSize = 64 << 20;
    const std::string served = files.file("served/large.bin");
    // Sent with its Content-Length, and chunked (no length announced: the missing closing chunk
    // tells the peer).
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with its length");
        // Half of fileSize as the limit puts the file above it, so it is sent chunked; a limit
        // equal to fileSize sends it with its Content-Length.
        config.maxFileSize = chunked ? fileSize / 2 : fileSize;
        config.chunkSize = 1 << 20;
        writeFile(served, patternedBytes(1 << 20));
        std::filesystem::resize_file(served, fileSize);  // the rest is a hole: zeros, read fast
        const std::string saved = files.file(chunked ? "chunked.bin" : "download.bin");

        // Slowed down, so that the server is still reading the file when it shrinks.
        test::CommandResult result;
        std::thread download([&] {
            result = test::runCommand({"curl", "-sS", "--max-time", "30", "--limit-rate", "16M", "-o", saved, "-w",
                                       "%header{content-length} %{size_download}", url("/files/large.bin")});
        });
        std::error_code unread;
        // The error_code overload returns (uintmax_t)-1 while the file does not exist yet, which
        // is greater than 0, so the wait also requires that no error was reported.
        EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::file_size(saved, unread) > 0 && !unread; }));
        std::filesystem::resize_file(served, 1 << 20);
        download.join();

        EXPECT_EQ(result.exitCode, 18);  // curl: transfer closed with bytes remaining to read
        std::istringstream reported(result.standardOutput);
        std::uintmax_t announced = 0;
        std::uintmax_t received = 0;
        // In the chunked case the header is absent and the output starts with a space, so only the
        // received size is read.
        if (!chunked) {
            reported >> announced;
            EXPECT_EQ(announced, fileSize);
        }
        reported >> received;
        EXPECT_LT(received, fileSize);
        EXPECT_GT(received, 0U);
    }
}

// After both uploads the server is destroyed, and the log must show that every session was
// released.
TEST_F(WebSocketServerFileServicesTest, UploadsBodiesReadWholeAndStreamedAndReleasesTheirSessions) {
    // One below and one above the size from which the server streams a body to its handler.
    const std::string smallUpload = patternedBytes(1000);
    const std::string largeUpload = patternedBytes(static_cast<std::size_t>(maxWholeBodySize) + 1000000);
    writeFile(files.file("small.bin"), smallUpload);
    writeFile(files.file("large.bin"), largeUpload);
    for (const std::string name : {"small.bin", "large.bin"}) {
        SCOPED_TRACE(name);
        // "\n%{http_code}" puts the status on its own last line after the response body, which
        // rfind('\n') then isolates.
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
    // The body is 1000 bytes above maxWholeBodySize, and uploads are disabled, so the handler
    // refuses it.
    writeFile(files.file("large.bin"), std::string(static_cast<std::size_t>(maxWholeBodySize) + 1000, 'x'));
    // Without waiting for "100 Continue": the body is on its way when the refusal is sent.
    const test::CommandResult result =
        test::runCommand({"curl", "-s", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:",
                          "-F", "file=@" + files.file("large.bin"), url("/upload")});
    // 403 must arrive even though curl is still sending, and nothing may be written to the upload
    // directory.
    EXPECT_EQ(result.standardOutput, "403");
    EXPECT_FALSE(std::filesystem::exists(files.file("uploads/large.bin")));
}

// Counts the entries directly in a directory. The iterator throws if the directory does not exist.
std::size_t entriesIn(const std::string& directory) {
    const std::filesystem::directory_iterator entries(directory);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST_F(WebSocketServerFileServicesTest, BodiesThatStopArrivingEndTheirConnectionsAndLeaveNoPendingFile) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    // A 1 s body timeout, set on a fresh server, makes the stalled bodies below end within the
    // test's waits.
    options.bodyTimeout = std::chrono::seconds(1);
    startServer(options);
    test::MultipartBodyBuilder body("XyZ");
    body.addFile("file", "stalled.bin", patternedBytes(9 << 20));
    const std::string text = body.text();
    struct Case {
        const char* name;
        std::uint64_t contentLength;
        // Sent before the body stops: past the first chunk handed on, when streamed, so that
        // the upload has a pending file.
        std::size_t sent;
        bool pendingFile;
    };
    // "read whole" announces the real size but sends only 1 MiB. "streamed" announces
    // maxWholeBodySize + 1000 and sends the whole 9 MiB text, so it too stops short of its length,
    // after a pending file has been opened.
    const std::vector<Case> cases{
        {"read whole", text.size(), 1 << 20, false},
        {"streamed", maxWholeBodySize + 1000, text.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawTcpClient client(server->getPort());
        ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + body.contentType() +
                                "\r\nContent-Length: " + std::to_string(c.contentLength) + "\r\n\r\n" +
                                text.substr(0, c.sent)));
        if (c.pendingFile) {
            // The poll runs at most 1000 × 2 ms, about 2 s, and stops early once the server has
            // ended the connection.
            bool seen = false;
            for (int i = 0; i < 1000 && !seen && !client.ended(); ++i) {
                seen = entriesIn(files.file("uploads")) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_TRUE(seen);
        }
        EXPECT_TRUE(client.waitForClose(std::chrono::seconds(30)));
        // The pending file of the abandoned upload must be gone once the connection has closed.
        EXPECT_EQ(entriesIn(files.file("uploads")), 0U);
    }
    EXPECT_TRUE(networkLog.contains("The request body stopped arriving"));
    server.reset();
    EXPECT_TRUE(test::waitUntilSessionsReleased(networkLog));
}

// A body that brings a byte now and then after a fast start is given up within two windows, read
// whole, streamed or in chunks: a byte does not push the deadline back, and what came first holds
// the server's memory no longer. Uploads at 50 KB/s finish, with windows of 3 s: curl limits its
// rate in bursts of 64 KiB, 1.3 s apart.
TEST_F(WebSocketServerFileServicesTest, ABodyTrickledAfterAFastStartIsGivenUpAndASlowUploadFinishes) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    // A 500 ms window. The chunked case declares a first chunk of 0x200000 bytes, which is exactly
    // the 2 MiB fast start, then opens a 0x100000-byte chunk whose data only trickles in.
    options.bodyTimeout = std::chrono::milliseconds(500);
    startServer(options);
    test::MultipartBodyBuilder body("XyZ");
    body.addFile("file", "trickled.bin", patternedBytes(3 << 20));
    const std::string text = body.text();
    const std::string head =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + body.contentType() + "\r\n";
    const std::string fastStart = text.substr(0, 2 << 20);
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases{
        {"read whole", head + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + fastStart},
        {"streamed", head + "Content-Length: " + std::to_string(maxWholeBodySize + 1000) + "\r\n\r\n" + fastStart},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n200000\r\n" + fastStart + "\r\n100000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawTcpClient client(server->getPort());
        ASSERT_TRUE(client.send(c.request));
        bool closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // One byte every 100 ms or so must not keep the connection alive. The loop gives up after
        // 10 s, and closed then stays false.
        while (!closed && std::chrono::steady_clock::now() < end) {
            client.send("x");
            closed = client.waitForClose(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(entriesIn(files.file("uploads")), 0U);

    // With 3 s windows, 200000 bytes at 50 KB/s take about 4 s and must still finish.
    options.bodyTimeout = std::chrono::seconds(3);
    startServer(options);
    writeFile(files.file("slow.bin"), patternedBytes(200000));
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with its length");
        std::vector<std::string> command{"curl", "-sS", "--max-time", "60", "--limit-rate", "50K", "-w", "%{http_code}",
                                         "-F", "file=@" + files.file("slow.bin"), url("/upload")};
        if (chunked) {
            // The added header makes curl send the same upload with chunked transfer encoding.
            command.insert(command.end(), {"-H", "Transfer-Encoding: chunked"});
        }
        const test::CommandResult result = test::runCommand(command);
        EXPECT_EQ(result.standardOutput, "201");
        EXPECT_TRUE(readFile(files.file("uploads/slow.bin")) == readFile(files.file("slow.bin")));
        // The upload is removed so that the next case's comparison sees only its own file.
        std::filesystem::remove(files.file("uploads/slow.bin"));
    }
}

TEST_F(WebSocketServerFileServicesTest, ABodyOnARequestThatTakesNoneIsAnsweredFirstAndDroppedUnheld) {
    writeFile(files.file("served/small.bin"), "small");
    // The 40 MiB body string is allocated before the peak is reset, so it does not count toward
    // the growth.
    const std::string body(40 << 20, 'b');
    for (const std::string method : {"GET", "OPTIONS"}) {
        SCOPED_TRACE(method);
        test::RawTcpClient client(server->getPort());
        // Only the head is sent, with a Content-Length of 40 MiB, and the response must come
        // before any body byte.
        ASSERT_TRUE(client.send(method + " /files/small.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n"));
        // Answered before any of the body was sent.
        const std::string head = client.readUntil("\r\n\r\n");
        EXPECT_NE(head.find("HTTP/1.1 "), std::string::npos) << head;
        test::resetPeakResident();
        const std::size_t before = test::peakResidentBytes();
        client.send(body);
        client.shutdownSending();
        EXPECT_TRUE(client.waitForClose(std::chrono::seconds(30)));
        // The peak may grow by less than a quarter of the body, about 10 MiB, so the server drops
        // what it reads instead of holding it.
        EXPECT_LT(test::peakResidentBytes(), before + body.size() / 4);
    }
}

} // namespace
} // namespace tessaron::websocket
