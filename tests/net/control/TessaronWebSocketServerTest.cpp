#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/CommandThreadHold.h"
#include "support/RunCommand.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeProcess.h"
#include "support/ProbeEngines.h"
#include "support/RampWav.h"
#include "support/RawTcpClient.h"
#include "support/ResidentMemory.h"
#include "support/NonReadingPeer.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"
#include "support/WsTestClient.h"

#include "tessaron/core/FileSync.h"
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/net/control/CommandThread.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const auto* const tessaronWebSocketServerTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

const std::string allowedOrigin = "http://allowed.test";

// A file of that size whose bytes are not all alike.
void writeFileOfSize(const std::string& path, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    for (std::size_t written = 0; written < size; written += block.size()) {
        file.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
}

std::string sha256Of(const std::string& path) {
    const std::string output = test::runCommand({"sha256sum", path}).standardOutput;
    return output.substr(0, output.find(' '));
}

struct CurlReply {
    int status = 0;
    // The response head, lower-cased names as sent.
    std::string head;
    std::string body;
};

// curl with the response head and the status; the body goes to bodyFile when given.
CurlReply curl(std::vector<std::string> arguments, const std::string& bodyFile = "") {
    test::TemporaryDirectory scratch;
    const std::string bodyPath = bodyFile.empty() ? scratch.file("body") : bodyFile;
    std::vector<std::string> command = {"curl", "-s", "--path-as-is", "-D", "-", "-o", bodyPath, "-w", "\n%{http_code}"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const test::CommandResult outcome = test::runCommand(command);
    CurlReply reply;
    const std::size_t split = outcome.standardOutput.rfind('\n');
    if (split != std::string::npos) {
        reply.head = outcome.standardOutput.substr(0, split);
        reply.status = std::atoi(outcome.standardOutput.c_str() + split + 1);
    }
    if (bodyFile.empty()) {
        reply.body = test::runCommand({"cat", bodyPath}).standardOutput;
    }
    return reply;
}

class TessaronWebSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TessaronWebSocketServer>(0, std::unordered_set<std::string>{allowedOrigin});
        server->start();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server->getPort()) + path;
    }
    std::unique_ptr<test::WsTestClient> connect() {
        auto client = std::make_unique<test::WsTestClient>(*test::findNode(),
                                                           "ws://127.0.0.1:" + std::to_string(server->getPort()) + "/");
        EXPECT_EQ(client->nextEvent()["event"], "open");
        return client;
    }
    // Sends one command and answers its reply, parsed.
    static json call(test::WsTestClient& client, const json& command) {
        client.sendText(command.dump());
        const json event = client.nextEventOf("message");
        return event.contains("data") ? json::parse(event["data"].get<std::string>()) : event;
    }

    // Connections the control server has seen close or fail so far.
    std::size_t departures() const {
        std::size_t count = 0;
        for (const std::string& message : log.messages()) {
            count += message.find("[TessaronServer] session onClose") != std::string::npos ||
                     message.find("[TessaronServer] session onError") != std::string::npos;
        }
        return count;
    }

    // Declared first: destroyed after the server, whose threads log into it.
    test::CapturingLogDestination log{LogLevel::Debug};
    std::unique_ptr<TessaronWebSocketServer> server;
};

TEST_F(TessaronWebSocketServerTest, DownloadsAssetsWholeOrChunkedAndRefusesWhatNoRouteServes) {
    FileSystem::writeFile(test::InitializedSdkEnvironment::assetDirectory("user") + "/a.wav", reinterpret_cast<const uint8_t*>("RIFF1234"), 8);
    const CurlReply got = curl({url("/assets/user/a.wav")});
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "RIFF1234");
    EXPECT_TRUE(log.contains("[TessaronServer] Served file: @user/a.wav"));

    const CurlReply head = curl({"-I", url("/assets/user/a.wav")});
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 8"), std::string::npos) << head.head;
    EXPECT_EQ(head.body.find("RIFF"), std::string::npos);

    for (const char* path : {"/assets/temp/a.wav", "/assets/user/", "/assets/user/missing.wav"}) {
        const CurlReply refused = curl({"-H", "Origin: " + allowedOrigin, url(path)});
        EXPECT_EQ(refused.status, 404) << path;
    }
    EXPECT_EQ(curl({"-X", "PUT", url("/assets/user")}).status, 404);
    EXPECT_EQ(curl({"-X", "POST", url("/assets/output/x")}).status, 404);

    // Above the whole-file limit of 50 MiB the file streams in chunks; below it, it goes whole.
    test::TemporaryDirectory downloads;
    for (const auto& [name, size, chunked] : {std::tuple{"big.bin", 60u << 20, true}, {"mid.bin", 40u << 20, false}}) {
        writeFileOfSize(test::InitializedSdkEnvironment::assetDirectory("system") + "/" + name, size);
        const CurlReply big = curl({url(std::string("/assets/system/") + name)}, downloads.file(name));
        EXPECT_EQ(big.status, 200);
        EXPECT_EQ(big.head.find("Transfer-Encoding: chunked") != std::string::npos, chunked) << big.head;
        EXPECT_EQ(sha256Of(downloads.file(name)), sha256Of(test::InitializedSdkEnvironment::assetDirectory("system") + "/" + name));
        std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("system") + "/" + name);
    }
}

TEST_F(TessaronWebSocketServerTest, ServesFilesOnlyFromInsideTheirAliasDirectory) {
    FileSystem::writeFile(test::InitializedSdkEnvironment::assetDirectory("system") + "/secret.txt", reinterpret_cast<const uint8_t*>("s"), 1);
    test::TemporaryDirectory outside;
    FileSystem::writeFile(outside.file("outside.txt"), reinterpret_cast<const uint8_t*>("o"), 1);
    std::filesystem::create_symlink(outside.path(), test::InitializedSdkEnvironment::assetDirectory("user") + "/link");

    for (const std::string path : {"/assets/user/..%2F..%2F..%2Fetc%2Fpasswd", "/assets/user/../../etc/passwd",
                                   "/assets/user/..%2Fsystem%2Fsecret.txt", "/assets/user/%2e%2e/system/secret.txt",
                                   "/assets/user/link/outside.txt", "/assets/user/a%00.txt",
                                   "/assets/user/%2Fetc%2Fpasswd"}) {
        const CurlReply refused = curl({url(path)});
        EXPECT_TRUE(refused.status == 403 || refused.status == 404) << path << " answered " << refused.status;
        EXPECT_EQ(refused.body.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(curl({url("/assets/system/secret.txt")}).status, 200);
    std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("user") + "/link");
}

// Links under which ".." names one file when folded as text and another when the links are
// followed first, as the system does: what is served is the file that was checked.
TEST_F(TessaronWebSocketServerTest, PathsThroughLinksServeTheFileThatWasCheckedOrNothing) {
    namespace fs = std::filesystem;
    const std::string user = test::InitializedSdkEnvironment::assetDirectory("user");
    test::TemporaryDirectory outside;
    fs::create_directories(outside.file("x/y"));
    FileSystem::writeFile(outside.file("SECRET.txt"), reinterpret_cast<const uint8_t*>("secret"), 6);
    FileSystem::writeFile(outside.file("top.txt"), reinterpret_cast<const uint8_t*>("secret"), 6);
    fs::create_directories(user + "/a/b");
    FileSystem::writeFile(user + "/a/inner.txt", reinterpret_cast<const uint8_t*>("a/inner"), 7);
    FileSystem::writeFile(user + "/inner.txt", reinterpret_cast<const uint8_t*>("inner"), 5);
    FileSystem::writeFile(user + "/top.txt", reinterpret_cast<const uint8_t*>("top"), 3);
    fs::create_directory_symlink("a/b", user + "/up");
    fs::create_directory_symlink(outside.path(), user + "/escape");
    fs::create_directory_symlink(outside.file("x/y"), user + "/out");
    fs::create_symlink(outside.file("new.txt"), user + "/dangling.txt");

    struct PathCase {
        std::string path;
        int status;
        std::string body;
    };
    const std::vector<PathCase> cases = {
        // Folded as text: user/escape/SECRET.txt, outside. Links first: user/a/escape/..., absent.
        {"up/../escape/SECRET.txt", 404, ""},
        {"up/..%2Fescape%2FSECRET.txt", 404, ""},
        {"up/../../escape/SECRET.txt", 404, ""},
        // Folded as text: user/top.txt. Links first: the top.txt beside the link's target, outside.
        {"out/../../top.txt", 404, ""},
        // Folded as text: user/inner.txt. Links first: user/a/inner.txt, inside: that one.
        {"up/../inner.txt", 200, "a/inner"},
        {"escape/SECRET.txt", 404, ""},
        {"inner.txt", 200, "inner"},
    };
    for (const PathCase& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            const bool head = std::string(method) == "HEAD";
            std::vector<std::string> arguments = {url("/assets/user/" + c.path)};
            if (head) {
                arguments.insert(arguments.begin(), "-I");
            }
            const CurlReply reply = curl(arguments);
            EXPECT_EQ(reply.status, c.status) << method << " " << c.path;
            EXPECT_EQ(reply.body.find("secret"), std::string::npos) << method << " " << c.path;
            if (!head && c.status == 200) {
                EXPECT_EQ(reply.body, c.body) << c.path;
            }
            if (head && c.status == 200) {
                EXPECT_NE(reply.head.find("Content-Length: " + std::to_string(c.body.size())), std::string::npos)
                    << c.path << "\n" << reply.head;
            }
        }
    }

    // An upload named like a link is stored beside it, never through it.
    test::TemporaryDirectory sources;
    FileSystem::writeFile(sources.file("u.txt"), reinterpret_cast<const uint8_t*>("upload"), 6);
    for (const char* name : {"dangling.txt", "escape/SECRET.txt", "up/../escape/SECRET.txt"}) {
        const CurlReply stored =
            curl({"-F", "file=@" + sources.file("u.txt") + ";filename=" + name, url("/assets/user")});
        EXPECT_EQ(stored.status, 201) << name << ": " << stored.body;
    }
    EXPECT_FALSE(FileSystem::exists(outside.file("new.txt")));
    EXPECT_EQ(test::runCommand({"cat", outside.file("SECRET.txt")}).standardOutput, "secret");
    EXPECT_EQ(test::runCommand({"cat", user + "/dangling_1.txt"}).standardOutput, "upload");
    EXPECT_EQ(test::runCommand({"cat", user + "/SECRET.txt"}).standardOutput, "upload");
    for (const char* entry : {"up", "escape", "out", "dangling.txt", "a", "inner.txt", "top.txt", "dangling_1.txt",
                              "SECRET.txt", "SECRET_1.txt"}) {
        fs::remove_all(user + "/" + entry);
    }
}

TEST_F(TessaronWebSocketServerTest, StoresUploadsInTheAliasDirectoryWithUniqueNamesAndHashesIntact) {
    test::TemporaryDirectory sources;
    FileSystem::writeFile(sources.file("u.txt"), reinterpret_cast<const uint8_t*>("hello"), 5);
    const CurlReply first = curl({"-H", "Origin: " + allowedOrigin, "-F", "file=@" + sources.file("u.txt"),
                                  url("/assets/output")});
    EXPECT_EQ(first.status, 201) << first.body;
    EXPECT_NE(first.head.find("Access-Control-Allow-Origin: " + allowedOrigin), std::string::npos) << first.head;
    EXPECT_EQ(curl({"-F", "file=@" + sources.file("u.txt"), url("/assets/output")}).status, 201);
    EXPECT_TRUE(FileSystem::exists(test::InitializedSdkEnvironment::assetDirectory("output") + "/u.txt"));
    EXPECT_TRUE(FileSystem::exists(test::InitializedSdkEnvironment::assetDirectory("output") + "/u_1.txt"));
    EXPECT_TRUE(log.contains("[TessaronServer] Received file upload to: @output"));

    // Above 50 MiB the body is streamed into the file as it arrives.
    writeFileOfSize(sources.file("large.bin"), 60u << 20);
    const CurlReply large = curl({"-F", "file=@" + sources.file("large.bin"), url("/assets/user")});
    EXPECT_EQ(large.status, 201) << large.body;
    EXPECT_EQ(sha256Of(test::InitializedSdkEnvironment::assetDirectory("user") + "/large.bin"), sha256Of(sources.file("large.bin")));
    std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("user") + "/large.bin");

    // A name that climbs out stays inside the directory.
    const CurlReply climbing = curl({"-F", "file=@" + sources.file("u.txt") + ";filename=../../escaped.txt",
                                     url("/assets/output")});
    EXPECT_EQ(climbing.status, 201) << climbing.body;
    EXPECT_FALSE(FileSystem::exists(test::InitializedSdkEnvironment::temporaryDirectory() + "/../escaped.txt"));
}

// A page of another site can post a form to the server through its visitor's browser, which
// sends the page's Origin: such an upload is refused before its body is read, so nothing is
// stored, while programs (no Origin) and the allowed origins upload as before.
TEST_F(TessaronWebSocketServerTest, UploadsFromOriginsNotAllowedAreRefusedUnreadAndStoreNothing) {
    struct Case {
        std::string origin;  // none when empty
        std::size_t size;    // above 1 MiB curl waits for "100 Continue" before it sends the body
        int status;
    };
    const std::vector<Case> cases = {
        {"http://evil.example", 100, 403},
        {"http://evil.example", 2u << 20, 403},
        {"null", 100, 403},
        {"", 100, 201},
        {allowedOrigin, 100, 201},
    };
    test::TemporaryDirectory sources;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "posted" + std::to_string(i) + ".html";
        SCOPED_TRACE(name + " from '" + c.origin + "'");
        writeFileOfSize(sources.file(name), c.size);
        const std::string trace = sources.file(name + ".trace");
        std::vector<std::string> arguments = {"--trace-ascii", trace, "-F", "file=@" + sources.file(name),
                                              url("/assets/system")};
        if (!c.origin.empty()) {
            arguments.insert(arguments.begin(), {"-H", "Origin: " + c.origin});
        }
        EXPECT_EQ(curl(arguments).status, c.status);
        EXPECT_EQ(FileSystem::exists(test::InitializedSdkEnvironment::assetDirectory("system") + "/" + name), c.status == 201);
        if (c.size > (1u << 20) && c.status == 403) {
            EXPECT_EQ(test::runCommand({"cat", trace}).standardOutput.find("=> Send data"), std::string::npos);
        }
        std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("system") + "/" + name);
    }
    EXPECT_TRUE(log.contains("[TessaronServer] Upload refused for origin: http://evil.example"));
}

// The failing sync comes after the rename: the upload is in place and answered as stored, so the
// client has no reason to send it again (a retry would keep a second copy, "u_1.txt").
TEST_F(TessaronWebSocketServerTest, AnUploadInPlaceIsStoredThoughTheDirectorySyncFails) {
    test::TemporaryDirectory sources;
    FileSystem::writeFile(sources.file("synced.txt"), reinterpret_cast<const uint8_t*>("hello"), 5);
    FileSync::setHook([](FileSync::Step step, const std::string&) { return step == FileSync::Step::Directory ? EIO : 0; });
    const CurlReply stored = curl({"-F", "file=@" + sources.file("synced.txt"), url("/assets/user")});
    FileSync::setHook(nullptr);
    EXPECT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(test::runCommand({"cat", test::InitializedSdkEnvironment::assetDirectory("user") + "/synced.txt"}).standardOutput, "hello");
    EXPECT_FALSE(FileSystem::exists(test::InitializedSdkEnvironment::assetDirectory("user") + "/synced_1.txt"));
    EXPECT_TRUE(log.contains("[PendingFile] Could not sync the directory " + test::InitializedSdkEnvironment::assetDirectory("user")));

    // A sync that fails before the rename leaves nothing behind and is a failed upload.
    FileSync::setHook([](FileSync::Step step, const std::string&) { return step == FileSync::Step::Data ? EIO : 0; });
    const CurlReply failed = curl({"-F", "file=@" + sources.file("synced.txt") + ";filename=lost.txt", url("/assets/user")});
    FileSync::setHook(nullptr);
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_FALSE(FileSystem::exists(test::InitializedSdkEnvironment::assetDirectory("user") + "/lost.txt"));
    std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("user") + "/synced.txt");
}

// A client renders a file outside the assets into @output and downloads it: refused, while the
// host, in process, renders the same file.
TEST_F(TessaronWebSocketServerTest, ClientsCannotRenderFilesOutsideTheAssetsIntoADownload) {
    TESSARON_REQUIRE_NODE();
    test::TemporaryDirectory outside;
    test::writeRampWav(outside.file("private.wav"), 1, 4800, 48000);
    const json configuration = {
        {"graph", {{"numberOfInputs", 1}, {"numberOfOutputs", 1}, {"maxNumberOfChannels", 1},
                   {"connections", {{{"sourceNode", "inputNode"}, {"destinationNode", "outputNode"}}}}}},
        {"inputFiles", {{{"filePath", outside.file("private.wav")}, {"numberOfChannels", 1}}}},
        {"outputFiles", {{{"filePath", "@output/leak.wav"}, {"numberOfChannels", 1}}}}};
    auto client = connect();
    const json created = call(*client, {{"id", 1}, {"method", "createEngine"},
                                        {"params", {{"config", {{"type", "Offline"}, {"objectID", "leak"},
                                                                {"configuration", configuration}}}}}});
    EXPECT_EQ(created.value("error", json::object()).value("message", ""),
              "Could not create engine: Path is outside the asset directories: " + outside.file("private.wav"))
        << created;
    if (created.contains("result")) {
        call(*client, {{"id", 2}, {"method", "callAction"},
                       {"params", {{"objectURI", "leak"}, {"actionName", "process"}, {"params", json::object()}}}});
    }
    const CurlReply download = curl({url("/assets/output/leak.wav")});
    EXPECT_EQ(download.status, 404) << download.body.size() << " bytes of the private file leaked";

    const Result<std::string> hosted = Tessaron::createEngine(
        {{"type", TSAny("Offline")}, {"objectID", TSAny("hosted")}, {"configuration", TSAny(TSAnyMap::jsonToMap(configuration.dump()))}});
    ASSERT_TRUE(hosted.isSuccess()) << hosted.error().message;
    ASSERT_TRUE(Tessaron::callAction("hosted", "process", {}).isSuccess());
    EXPECT_EQ(curl({url("/assets/output/leak.wav")}).status, 200);
    std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("output") + "/leak.wav");
}

// curl holds back a body over 1 MiB until "100 Continue" comes, waiting a second for it at most:
// the server answers at once, "100 Continue" or the refusal (and then no body is sent).
TEST(TessaronWebSocketServerOptionsTest, UploadsAreAskedForAtOnceAndThoseAboveTheHostsLimitRefusedUnsent) {
    ControlServerOptions options;
    options.maxUploadSize = 3 << 20;
    TessaronWebSocketServer server(0, {}, options);
    server.start();
    test::TemporaryDirectory sources;
    for (const auto& [name, size, status] : {std::tuple{"two.bin", 2u << 20, 201}, std::tuple{"four.bin", 4u << 20, 413}}) {
        SCOPED_TRACE(name);
        writeFileOfSize(sources.file(name), size);
        const std::string trace = sources.file(std::string(name) + ".trace");
        const CurlReply reply = curl({"--trace-ascii", trace, "-F", "file=@" + sources.file(name),
                                      "http://127.0.0.1:" + std::to_string(server.getPort()) + "/assets/user"});
        EXPECT_EQ(reply.status, status);
        const std::string traced = test::runCommand({"cat", trace}).standardOutput;
        ASSERT_NE(traced.find("Expect: 100-continue"), std::string::npos);
        EXPECT_EQ(traced.find("Done waiting for 100-continue"), std::string::npos);
        EXPECT_EQ(traced.find("HTTP/1.1 100 Continue") != std::string::npos, status == 201);
        EXPECT_EQ(traced.find("=> Send data") != std::string::npos, status == 201);
        EXPECT_EQ(FileSystem::exists(test::InitializedSdkEnvironment::assetDirectory("user") + "/" + name), status == 201);
    }
    std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("user") + "/two.bin");
    EXPECT_EQ(ControlServerOptions().maxUploadSize, 268435456U);
}

TEST_F(TessaronWebSocketServerTest, AnswersPreflightsFromAllowedOriginsWithTheRoutesMethods) {
    for (const auto& [path, methods] : {std::pair{"/assets/user/a.wav", "GET, HEAD, OPTIONS"},
                                        {"/assets/user", "POST, OPTIONS"}}) {
        const CurlReply allowed = curl({"-X", "OPTIONS", "-H", "Origin: " + allowedOrigin, url(path)});
        EXPECT_EQ(allowed.status, 204);
        EXPECT_NE(allowed.head.find(std::string("Access-Control-Allow-Methods: ") + methods), std::string::npos);
        EXPECT_NE(allowed.head.find("Access-Control-Max-Age: 86400"), std::string::npos);
        const CurlReply foreign = curl({"-X", "OPTIONS", "-H", "Origin: http://evil.test", url(path)});
        EXPECT_EQ(foreign.status, 200);
        EXPECT_EQ(foreign.head.find("Access-Control"), std::string::npos);
    }
}

// The upgrade's status line for a raw client sending the given Origin header (none when empty).
std::string upgradeStatus(int port, const std::string& origin) {
    test::RawTcpClient client(port);
    std::string request = test::upgradeRequest("/");
    if (!origin.empty()) {
        request.insert(request.size() - 2, "Origin: " + origin + "\r\n");
    }
    client.send(request);
    return test::statusLine(client.readUntil("\r\n\r\n"));
}

TEST(TessaronWebSocketServerOriginTest, RefusesUpgradesFromOriginsNotAllowed) {
    struct Case {
        std::unordered_set<std::string> allowed;
        std::string origin;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{allowedOrigin}, allowedOrigin, true},
        {{allowedOrigin}, "http://evil.test", false},
        {{allowedOrigin}, "", true},  // not a browser
        {{}, "http://allowed.test", false},
        {{}, "", true},
        {{"*"}, "http://anything.test", true},
        {{"*"}, "null", false},
        {{"null"}, "null", true},
        {{allowedOrigin}, "http://allowed.test.evil.test", false},
        // Entries are compared as a browser writes the origin they name.
        {{"http://[FD99:88::1]"}, "http://[fd99:88::1]", true},
        {{"HTTP://Allowed.test"}, "http://allowed.test", true},
        {{"https://192.168.1.5/"}, "https://192.168.1.5", true},
        {{"http://allowed.test:80"}, "http://allowed.test", true},
        {{"ws://[fd99:88::1]:80"}, "ws://[fd99:88::1]", true},
        // A ws entry is not taken for the http page of that host.
        {{"ws://[fd99:88::1]:80"}, "http://[fd99:88::1]", false},
    };
    for (const Case& c : cases) {
        TessaronWebSocketServer server(0, c.allowed);
        server.start();
        EXPECT_EQ(upgradeStatus(server.getPort(), c.origin),
                  c.accepted ? "HTTP/1.1 101 Switching Protocols" : "HTTP/1.1 403 Forbidden")
            << "origin '" << c.origin << "'";
    }
    // An entry that names no origin is refused before anything listens, saying which and why.
    try {
        TessaronWebSocketServer server(0, {"http://allowed.test/app"});
        ADD_FAILURE() << "a path was taken for an origin";
    } catch (const std::invalid_argument& refused) {
        EXPECT_NE(std::string(refused.what()).find("Allowed origin 'http://allowed.test/app' has a path"),
                  std::string::npos)
            << refused.what();
    }
}

TEST(TessaronWebSocketServerLifecycleTest, WarnsOnRepeatsRestartsByRebindingAndStaysStoppedWhenThePortIsTaken) {
    test::CapturingLogDestination log{LogLevel::Debug};
    const auto notRunningWarnings = [&log] {
        std::size_t warnings = 0;
        for (const std::string& message : log.messages()) {
            warnings += message.find("[TessaronServer] WebSocket server is not running.") != std::string::npos;
        }
        return warnings;
    };
    {
        TessaronWebSocketServer never(0, {});
        never.stop();
    }
    EXPECT_EQ(notRunningWarnings(), 1u);  // the explicit stop; the destruction has nothing to stop
    {
        TessaronWebSocketServer stoppedCleanly(0, {});
        stoppedCleanly.start();
        stoppedCleanly.stop();
    }
    EXPECT_EQ(notRunningWarnings(), 1u);

    int port = 0;
    {
        websocket::WebSocketServer probe("127.0.0.1", 0);
        port = probe.getPort();
    }
    TessaronWebSocketServer server(port, {});
    server.start();
    server.start();
    EXPECT_TRUE(log.contains("[TessaronServer] WebSocket server is already running."));
    EXPECT_TRUE(log.contains("[TessaronServer] WebSocket server started on port " + std::to_string(port)));
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(log.contains("[TessaronServer] WebSocket server stopped."));

    server.start();
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(upgradeStatus(port, ""), "HTTP/1.1 101 Switching Protocols");
    server.stop();

    websocket::WebSocketServer squatter("127.0.0.1", port);
    log.clear();
    server.start();
    EXPECT_FALSE(server.isRunning());
    bool loggedError = false;
    for (const auto& [level, message] : log.entries()) {
        loggedError |= level == LogLevel::Error && message.find("Could not start WebSocket server") != std::string::npos;
    }
    EXPECT_TRUE(loggedError);
    EXPECT_FALSE(log.contains("WebSocket server started"));
}

TEST_F(TessaronWebSocketServerTest, RunsJsonRpcCommandsAndSendsEachClientOnlyItsOwnEvents) {
    TESSARON_REQUIRE_NODE();
    test::addProbeEngineFactory();
    auto first = connect();
    auto second = connect();

    const json created = call(*first, {{"id", 1}, {"method", "createEngine"},
                                       {"params", {{"config", {{"type", "Probes.Probe"}, {"objectID", "wsProbe"}}}}}});
    ASSERT_EQ(created["result"], "wsProbe") << created;
    const json value = call(*second, {{"id", 2}, {"method", "getValue"},
                                      {"params", {{"objectURI", "tessaron.wsProbe"}, {"key", "objectID"}}}});
    EXPECT_EQ(value["result"], "wsProbe") << value;

    const json listened = call(*first, {{"id", 3}, {"method", "addEventListener"},
                                        {"params", {{"objectURI", "wsProbe"}, {"eventName", "ping"}}}});
    ASSERT_TRUE(listened.contains("result")) << listened;
    const json emitted = call(*second, {{"id", 4}, {"method", "callAction"},
                                        {"params", {{"objectURI", "wsProbe"}, {"actionName", "emit"},
                                                    {"params", {{"eventName", "ping"}, {"data", 7}}}}}});
    EXPECT_TRUE(emitted.contains("result")) << emitted;
    const json notification = json::parse(first->nextEventOf("message")["data"].get<std::string>());
    EXPECT_EQ(notification["method"], "processEvent");
    EXPECT_EQ(notification["params"]["eventName"], "ping");
    EXPECT_EQ(notification["params"]["data"], 7);
    // The second client sees its own replies only.
    EXPECT_EQ(call(*second, {{"id", 5}, {"method", "getValue"},
                             {"params", {{"objectURI", "wsProbe"}, {"key", "objectID"}}}})["id"], 5);

    // A binary message gets an error reply in its place; so does text that is not JSON.
    second->sendBinary({1, 2, 3});
    EXPECT_EQ(call(*second, {{"id", 7}, {"method", "getValue"},
                             {"params", {{"objectURI", "wsProbe"}, {"key", "objectID"}}}}),
              json::parse(R"({"error":{"message":"Binary message refused: a command is a JSON-RPC text message."},"jsonrpc":"2.0"})"));
    EXPECT_EQ(second->nextEventOf("message")["data"], R"({"id":7,"jsonrpc":"2.0","result":"wsProbe"})");
    EXPECT_TRUE(call(*second, json("not json"))["error"].is_object());
    second->sendText("not json");
    EXPECT_NE(second->nextEventOf("message")["data"].get<std::string>().find("\"error\""), std::string::npos);

    // Closing the first client removes its processor and the listener it added.
    first->close();
    EXPECT_EQ(first->nextEventOf("close")["event"], "close");
    for (int i = 0; i < 200 && !log.contains("[TessaronServer] Removing rpc session."); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(call(*second, {{"id", 6}, {"method", "callAction"},
                             {"params", {{"objectURI", "wsProbe"}, {"actionName", "emit"},
                                         {"params", {{"eventName", "ping"}}}}}})["id"], 6);
    EXPECT_TRUE(log.contains("[TessaronServer] Number of rpc sessions: 1"));
    // Already removed with its session.
    EXPECT_TRUE(Tessaron::removeEventListener("wsProbe", listened["result"].get<unsigned int>()).isError());
    EXPECT_TRUE(Tessaron::destroyEngine("wsProbe").isSuccess());
}

// An audio-like thread emits a burst; it allocates nothing handing the events over, and the
// client gets every one, in order and whole.
TEST_F(TessaronWebSocketServerTest, EventsFromAnAudioThreadReachTheClientInOrderWithoutAllocatingThere) {
    TESSARON_REQUIRE_NODE();
    test::addProbeEngineFactory();
    auto client = connect();
    const json created = call(*client, {{"id", 1}, {"method", "createEngine"},
                                        {"params", {{"config", {{"type", "Probes.Probe"}, {"objectID", "wsBurst"}}}}}});
    ASSERT_EQ(created["result"], "wsBurst") << created;
    const json listened = call(*client, {{"id", 2}, {"method", "addEventListener"},
                                         {"params", {{"objectURI", "wsBurst"}, {"eventName", "level"}}}});
    ASSERT_TRUE(listened.contains("result")) << listened;
    auto* engine = dynamic_cast<test::ProbeEngine*>(TessaronObjectStore::getInstance().findObjectByURI("wsBurst").value());
    ASSERT_NE(engine, nullptr);

    constexpr int events = 100; // within the queue, so none is dropped
    std::size_t allocations = 1;
    std::thread audio([&] {
        const std::string name = "level";
        std::vector<TSAny> data;
        for (int i = 0; i < events; ++i) {
            data.emplace_back(TSAnyMap{{"i", TSAny(i)}, {"peak", TSAny(0.5)}});
        }
        test::AllocationCounter counter;
        for (const TSAny& value : data) {
            engine->emit(name, value);
        }
        allocations = counter.threadCount();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);

    for (int i = 0; i < events; ++i) {
        const json notification = json::parse(client->nextEventOf("message")["data"].get<std::string>());
        ASSERT_EQ(notification["method"], "processEvent") << notification;
        EXPECT_EQ(notification["params"]["eventName"], "level");
        EXPECT_EQ(notification["params"]["objectURI"], "wsBurst");
        ASSERT_EQ(notification["params"]["data"], (json{{"i", i}, {"peak", 0.5}})) << notification;
    }
    EXPECT_TRUE(Tessaron::destroyEngine("wsBurst").isSuccess());
}

// A client's texts reach the log escaped and cut, so that none writes a line of its own or a
// megabyte a command; its replies keep them whole.
TEST_F(TessaronWebSocketServerTest, ClientTextsAreLoggedEscapedAndCutAndAnsweredWhole) {
    TESSARON_REQUIRE_NODE();
    const std::string forged = "abc\n[info] [TessaronServer] forged line";
    const std::string huge(100000, 'u');
    auto client = connect();
    for (const std::string& uri : {forged, huge}) {
        const json reply = call(*client, {{"id", 1}, {"method", "getValue"}, {"params", {{"objectURI", uri}, {"key", "k"}}}});
        EXPECT_EQ(reply["error"]["message"], "Could not find object with URI: " + uri);
    }
    EXPECT_EQ(curl({url("/assets/user/%0A%5Binfo%5D%20forged.wav")}).status, 404);
    test::TemporaryDirectory sources;
    FileSystem::writeFile(sources.file("u.txt"), reinterpret_cast<const uint8_t*>("u"), 1);
    EXPECT_EQ(curl({"-H", "Origin: http://evil.example\x1b[2J", "-F", "file=@" + sources.file("u.txt"),
                    url("/assets/user")}).status,
              403);

    const std::vector<std::string> logged = {
        "[Tessaron] Could not get value from unknown object with URI: abc\\n[info] [TessaronServer] forged line",
        "[Tessaron] Could not get value from unknown object with URI: " + std::string(maxLoggedTextBytes, 'u') +
            "... (100000 bytes)",
        "[TessaronServer] Failed to serve file: @user/\\n[info] forged.wav",
        "[TessaronServer] Upload refused for origin: http://evil.example\\x1b[2J",
    };
    for (const std::string& text : logged) {
        EXPECT_TRUE(log.contains(text)) << text.substr(0, 200);
    }
    for (const std::string& message : log.messages()) {
        EXPECT_EQ(message.find_first_of("\n\r\x1b"), std::string::npos) << message.substr(0, 200);
        EXPECT_LT(message.size(), 4 * maxLoggedTextBytes) << message.substr(0, 200);
    }
}

TEST_F(TessaronWebSocketServerTest, ClientsCannotMoveTheTemporaryDirectory) {
    TESSARON_REQUIRE_NODE();
    test::TemporaryDirectory elsewhere;
    const std::string original = TessaronSDK::getTemporaryDirectoryPath();
    auto client = connect();
    const json moved = call(*client, {{"id", 1}, {"method", "setValue"},
                                      {"params", {{"objectURI", "tessaron"}, {"key", "tempDirPath"},
                                                  {"value", elsewhere.path()}}}});
    EXPECT_EQ(moved["error"]["message"],
              "'tempDirPath' names a directory of the host and cannot be set over the network.")
        << moved;
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), original);
}

TEST_F(TessaronWebSocketServerTest, FailsAConnectionBreakingTheProtocolOrALimitAndRefusesUpgradesOfAnotherVersion) {
    auto client = test::openRawWebSocket(server->getPort());
    client->send(test::maskedFrame(0x81, "{\"id\": \"\xFF\"}"));
    EXPECT_EQ(test::readServerFrame(*client), test::unmaskedFrame(0x88, "\x03\xEF"));  // 1007
    EXPECT_TRUE(client->waitForClose());

    // A frame over the size limit (it declares 2^63 bytes) is told why before the connection ends.
    auto greedy = test::openRawWebSocket(server->getPort());
    greedy->send(std::vector<std::uint8_t>{0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(test::readServerFrame(*greedy), test::unmaskedFrame(0x88, "\x03\xF1"));  // 1009
    EXPECT_TRUE(greedy->waitForClose());

    test::RawTcpClient other(server->getPort());
    std::string request = test::upgradeRequest("/");
    request.replace(request.find("Version: 13"), 11, "Version: 8");
    other.send(request);
    const std::string response = other.readUntil("\r\n\r\n");
    EXPECT_EQ(test::statusLine(response), "HTTP/1.1 426 Upgrade Required");
    EXPECT_NE(response.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
}

TEST_F(TessaronWebSocketServerTest, KeepsEveryConnectionAliveWhileALongCommandRuns) {
    TESSARON_REQUIRE_NODE();
    test::addProbeEngineFactory();
    test::FacadeProbeEngines engines;
    engines.create("slowProbe");
    // A command that lasts 12 s: longer than the heartbeat's ping interval and pong timeout
    // together, several times.
    const auto listener = Tessaron::addEventListener("slowProbe", "sleep", [](const Event&) {
        std::this_thread::sleep_for(12s);
    });
    ASSERT_TRUE(listener.isSuccess());
    auto slow = connect();
    auto other = connect();

    const auto began = std::chrono::steady_clock::now();
    slow->sendText(json{{"id", 1}, {"method", "callAction"},
                        {"params", {{"objectURI", "slowProbe"}, {"actionName", "emit"},
                                    {"params", {{"eventName", "sleep"}}}}}}.dump());
    std::this_thread::sleep_for(300ms);
    // The network thread still answers what needs no command.
    const CurlReply preflight = curl({"-X", "OPTIONS", "-H", "Origin: " + allowedOrigin, url("/assets/user")});
    EXPECT_EQ(preflight.status, 204);
    // And a client's Ping, though its own connection's set-up waits behind the command too.
    auto raw = test::openRawWebSocket(server->getPort());
    raw->send(test::maskedFrame(0x89, "still there?"));
    EXPECT_EQ(test::readServerFrame(*raw), test::unmaskedFrame(0x8A, "still there?"));
    raw->send(test::maskedFrame(0x88, ""));
    EXPECT_TRUE(raw->waitForClose());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

    // Commands wait their turn behind the long one, and every connection stays open meanwhile.
    const json value = call(*other, {{"id", 2}, {"method", "getValue"},
                                     {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}}});
    EXPECT_EQ(value["result"], "tessaron") << value;
    EXPECT_GE(std::chrono::steady_clock::now() - began, 11s);
    EXPECT_EQ(json::parse(slow->nextEventOf("message")["data"].get<std::string>())["id"], 1);
    EXPECT_EQ(call(*slow, {{"id", 3}, {"method", "getValue"},
                           {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}}})["id"], 3);
    EXPECT_FALSE(log.contains("session onError"));
    Tessaron::removeEventListener("slowProbe", listener.value());
}

std::string getValueFrame(int id) {
    const std::string text = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "getValue"},
                                  {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}}}
                                 .dump();
    const std::vector<std::uint8_t> frame = test::maskedFrame(0x81, text);
    return std::string(frame.begin(), frame.end());
}

std::string commandFrame(int id, const std::string& objectURI, const std::string& action, const json& params) {
    const std::string text = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "callAction"},
                                  {"params", {{"objectURI", objectURI}, {"actionName", action}, {"params", params}}}}
                                 .dump();
    const std::vector<std::uint8_t> frame = test::maskedFrame(0x81, text);
    return std::string(frame.begin(), frame.end());
}

std::string downloadFrame(int id, const std::string& path) {
    return commandFrame(id, "tessaron", "downloadFile", {{"path", path}});
}

// Commands (with an unsolicited Pong each, which keeps the heartbeat content) from a client that
// never reads its replies: the server stops reading it, so its memory grows no more than for a
// client that sends the same and reads, and its heartbeat closes it once its Pongs go unread while
// it takes nothing (well before the drain timeout of a minute).
TEST_F(TessaronWebSocketServerTest, AClientThatDoesNotReadItsRepliesIsReadNoFurtherAndClosed) {
    const std::vector<std::uint8_t> pongFrame = test::maskedFrame(0x8A, "");
    const std::string pong(pongFrame.begin(), pongFrame.end());
    std::string burst;
    while (burst.size() < 65536) {
        burst += getValueFrame(static_cast<int>(burst.size())) + pong;
    }
    const test::NonReadingOutcome outcome = test::compareNonReadingPeer(server->getPort(), burst, 2s, 40s);
    EXPECT_LT(outcome.nonReaderGrowthMiB, std::max(outcome.readerGrowthMiB, 0.0) + 64.0) << outcome.readerGrowthMiB;
    EXPECT_TRUE(outcome.nonReaderEnded);
    EXPECT_GE(outcome.endedAfter, 5s);
    EXPECT_TRUE(outcome.readerOpen);
}

// Another client's command waits for a command or two of a client that floods the server, not
// for its backlog: its reply time beside the flood stays within a generous ratio of its reply time
// alone.
TEST_F(TessaronWebSocketServerTest, AFloodingClientDelaysAnothersReplyByAFewCommands) {
    // Built first: the raw clients answer no Ping, so the heartbeat gives them a few seconds.
    std::string commands;
    for (int id = 1000; commands.size() < (std::size_t{40} << 20); ++id) {
        commands += getValueFrame(id);
    }
    auto other = test::openRawWebSocket(server->getPort());
    const std::string otherCommand = getValueFrame(7);
    const auto medianReplyTime = [&](int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            other->send(otherCommand);
            const std::string reply = test::readServerFrame(*other);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
            EXPECT_NE(reply.find(R"("id":7)"), std::string::npos) << reply;
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double alone = medianReplyTime(21);

    auto flood = test::openRawWebSocket(server->getPort());
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            flood->read(65536, 20ms);
        }
    });
    std::thread sender([&] { flood->send(commands); });
    std::this_thread::sleep_for(300ms);
    const double beside = medianReplyTime(9);
    EXPECT_LT(beside, 200 * alone) << "alone " << alone << " ms";
    flood->shutdownSending();
    sender.join();
    reading = false;
    reader.join();
}

// One downloadFile's memory at the server's height against the file's size: the reply's Base64
// text once as values and once on its way out (some 2.7 times the file), not a copy of it at each
// step (it was 6.4 times).
TEST_F(TessaronWebSocketServerTest, ALargeDownloadFileCostsTheServerAFewTimesTheFileAtItsHeight) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer adds to every allocation";
#endif
    constexpr std::size_t fileSize = 50 << 20;
    writeFileOfSize(test::InitializedSdkEnvironment::assetDirectory("user") + "/large.bin", fileSize);
    auto client = test::openRawWebSocket(server->getPort());
    const std::string command = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "callAction"},
                                     {"params", {{"objectURI", "tessaron"}, {"actionName", "downloadFile"},
                                                 {"params", {{"path", "@user/large.bin"}}}}}}
                                    .dump();
    const std::vector<std::uint8_t> frame = test::maskedFrame(0x81, command);
    test::resetPeakResident();
    const std::size_t before = test::residentBytes();
    ASSERT_TRUE(client->send(std::string(frame.begin(), frame.end())));
    // Read and dropped as it comes, so that only the server's memory counts; the Pings of the
    // heartbeat while the reply is being made (each arrives alone) are answered.
    const std::size_t encodedSize = (fileSize + 2) / 3 * 4;
    std::size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (received < encodedSize && !client->ended() && std::chrono::steady_clock::now() < deadline) {
        const std::string piece = client->read(1 << 16, 100ms);
        if (received == 0 && piece.size() >= 2 && static_cast<std::uint8_t>(piece[0]) == 0x89) {
            const std::vector<std::uint8_t> pong = test::maskedFrame(0x8A, piece.substr(2));
            ASSERT_TRUE(client->send(std::string(pong.begin(), pong.end())));
            continue;
        }
        received += piece.size();
    }
    const std::size_t added = test::peakResidentBytes() - before;
    std::filesystem::remove(test::InitializedSdkEnvironment::assetDirectory("user") + "/large.bin");
    ASSERT_GE(received, encodedSize);
    EXPECT_LT(added, 4 * fileSize) << (added >> 20) << " MiB";
}

// Downloads asked for all at once by a client that reads them at a limited rate, slower than the
// server reads the files.
struct PipelinedDownloads {
    const char* name;
    double bytesPerSecond;
    std::size_t fileSize;
    int count;
};

class PipelinedDownloadsTest : public TessaronWebSocketServerTest,
                               public ::testing::WithParamInterface<PipelinedDownloads> {};

// The connection's next command waits while the replies before it wait for the client, so the
// connection stays open and every reply arrives, in order and whole.
TEST_P(PipelinedDownloadsTest, EveryReplyArrives) {
    const PipelinedDownloads& downloads = GetParam();
    const std::string name = "pipelined-" + std::to_string(downloads.fileSize) + ".bin";
    writeFileOfSize(test::InitializedSdkEnvironment::assetDirectory("user") + "/" + name, downloads.fileSize);
    auto client = test::openRawWebSocket(server->getPort());
    std::string commands;
    for (int id = 1; id <= downloads.count; ++id) {
        commands += downloadFrame(id, "@user/" + name);
    }
    // A few kilobytes, which the sockets take at once: the reading (and its Pongs) come after.
    ASSERT_TRUE(client->send(commands));
    // Busy for a moment before it reads, as any client may be.
    std::this_thread::sleep_for(300ms);
    const auto count = static_cast<std::size_t>(downloads.count);
    const test::PacedReading reading = test::readMessagesAtRate(*client, count, downloads.bytesPerSecond, 60s);
    EXPECT_FALSE(reading.ended);
    ASSERT_EQ(reading.messages.size(), count);
    const std::size_t encodedSize = (downloads.fileSize + 2) / 3 * 4;
    for (int id = 1; id <= downloads.count; ++id) {
        // Members come in ascending order, "id" first; the file's Base64 makes most of the rest.
        const std::string& reply = reading.messages[static_cast<std::size_t>(id - 1)];
        ASSERT_EQ(reply.rfind("{\"id\":" + std::to_string(id) + ",", 0), 0u) << reply.substr(0, 200);
        EXPECT_GT(reply.size(), encodedSize);
        EXPECT_LT(reply.size(), encodedSize + 512);
    }
}

// The first outgrows by far what once reset the connection (8 MiB) before the client reads; the
// second has replies larger than that each; the others are a slow link with replies of a few
// times the queue's high-water mark and of a small part of it.
INSTANTIATE_TEST_SUITE_P(AtALimitedRate, PipelinedDownloadsTest,
                         ::testing::Values(PipelinedDownloads{"Twenty1MiBAt20MBps", 20e6, std::size_t{1} << 20, 20},
                                           PipelinedDownloads{"Three6MiBAt20MBps", 20e6, std::size_t{6} << 20, 3},
                                           PipelinedDownloads{"Three1MiBAt2MBps", 2e6, std::size_t{1} << 20, 3},
                                           PipelinedDownloads{"Forty50KiBAt2MBps", 2e6, std::size_t{50} << 10, 40}),
                         [](const ::testing::TestParamInfo<PipelinedDownloads>& info) { return info.param.name; });

// A peer that sends as many slow commands as the server queues for one connection, then leaves:
// once the server knows, what it left waiting is dropped, not run for nobody, but for the
// destruction of an engine.
enum class Departure { Close, Reset, ParkedThenClosed };

struct DepartingPeer {
    const char* name;
    Departure departure;
};

class DepartingPeerTest : public TessaronWebSocketServerTest, public ::testing::WithParamInterface<DepartingPeer> {};

TEST_P(DepartingPeerTest, ItsWaitingCommandsAreNotRun) {
    const Departure departure = GetParam().departure;
    test::addProbeEngineFactory();
    test::FacadeProbeEngines engines;
    engines.create("departProbe");
    std::atomic<int> ran{0};
    const auto listener = Tessaron::addEventListener("departProbe", "slow", [&ran](const Event&) {
        ++ran;
        std::this_thread::sleep_for(150ms);
    });
    ASSERT_TRUE(listener.isSuccess());
    const std::string parkName = "park.bin";
    auto peer = test::openRawWebSocket(server->getPort());
    std::string commands;
    int id = 1;
    if (departure == Departure::ParkedThenClosed) {
        // A reply far larger than the socket buffers and the server's queue take: while the peer
        // reads none of it, the connection's next commands wait for room.
        writeFileOfSize(test::InitializedSdkEnvironment::assetDirectory("user") + "/" + parkName, std::size_t{6} << 20);
        commands += downloadFrame(id++, "@user/" + parkName);
    }
    for (; id < static_cast<int>(CommandThread::maxQueuedTasks); ++id) {
        commands += commandFrame(id, "departProbe", "emit", {{"eventName", "slow"}});
    }
    // A page's last word as it goes: destroying its engine still runs, as it only frees.
    engines.create("departGoodbye");
    commands += commandFrame(id, "tessaron", "destroyEngine", {{"engineID", "departGoodbye"}});
    ASSERT_TRUE(peer->send(commands));
    switch (departure) {
    case Departure::Close:
        ASSERT_TRUE(test::waitUntil([&] { return ran > 0; }));
        peer->send(test::maskedFrame(0x88, std::string("\x03\xE8", 2)));
        EXPECT_TRUE(peer->waitForClose());
        break;
    case Departure::Reset:
        ASSERT_TRUE(test::waitUntil([&] { return ran > 0; }));
        peer->reset();
        break;
    case Departure::ParkedThenClosed:
        ASSERT_FALSE(peer->read(2).empty());
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(ran, 0) << "the commands after the download did not wait";
        peer->close();
        break;
    }
    // The session goes after whatever of the peer's commands the server still runs.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("Removing rpc session"); }, 60s));
    // The command running when the peer left (or the next, when it left between two).
    EXPECT_LE(ran.load(), 2);
    EXPECT_TRUE(Tessaron::getValue("departGoodbye", "objectID").isError());
    auto honest = test::openRawWebSocket(server->getPort());
    honest->send(getValueFrame(7));
    EXPECT_NE(test::readServerFrame(*honest).find(R"("id":7)"), std::string::npos);
    Tessaron::removeEventListener("departProbe", listener.value());
}

INSTANTIATE_TEST_SUITE_P(Departures, DepartingPeerTest,
                         ::testing::Values(DepartingPeer{"Close", Departure::Close},
                                           DepartingPeer{"Reset", Departure::Reset},
                                           DepartingPeer{"ParkedThenClosed", Departure::ParkedThenClosed}),
                         [](const ::testing::TestParamInfo<DepartingPeer>& info) { return info.param.name; });

// A page that destroys its engine and leaves at once (a Close in the same write, or a reset right
// behind it) while another client's command holds the command thread: the destruction still runs,
// though the thread had not come to the page's connection when it went. What the page wrote before
// it went is read first, also when the server had stopped reading it (its commands past the 64 it
// may have waiting) and when a failed write of an event to it tells the server of the reset.
TEST_F(TessaronWebSocketServerTest, ADepartedPagesDestroyEngineRunsWhileTheCommandThreadIsBusy) {
    test::CommandThreadHold hold("holdProbe");
    std::atomic<bool>& holding = hold.holding;
    auto holder = test::openRawWebSocket(server->getPort());
    enum class Leaves { WithAClose, ByAReset, ByAResetWhileReadNoFurther, ByAResetWhileEventsCome };
    const std::vector<std::pair<Leaves, const char*>> cases{
        {Leaves::WithAClose, "with a Close"},
        {Leaves::ByAReset, "by a reset"},
        {Leaves::ByAResetWhileReadNoFurther, "by a reset while read no further"},
        {Leaves::ByAResetWhileEventsCome, "by a reset while events come"},
    };
    for (const auto& [leaves, name] : cases) {
        SCOPED_TRACE(name);
        const std::string engineID = std::string("departed ") + name;
        hold.engines.create(engineID);
        auto page = test::openRawWebSocket(server->getPort());
        if (leaves == Leaves::ByAResetWhileEventsCome) {
            const json listen = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "addEventListener"},
                                 {"params", {{"objectURI", "holdProbe"}, {"eventName", "tick"}}}};
            ASSERT_TRUE(page->send(test::maskedFrame(0x81, listen.dump())));
            ASSERT_NE(test::readServerFrame(*page).find(R"("id":9)"), std::string::npos);
        }
        hold.holdAgain();
        ASSERT_TRUE(holder->send(hold.command(1)));
        ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
        const std::size_t departedBefore = departures();
        std::string lastWords = leaves == Leaves::ByAResetWhileReadNoFurther ? hold.countCommands(100) : "";
        lastWords += commandFrame(2, "tessaron", "destroyEngine", {{"engineID", engineID}});
        if (leaves == Leaves::WithAClose) {
            const std::vector<std::uint8_t> close = test::maskedFrame(0x88, std::string("\x03\xE9", 2));
            lastWords.append(close.begin(), close.end());
        }
        ASSERT_TRUE(page->send(lastWords));
        if (leaves != Leaves::WithAClose) {
            page->reset();
        }
        ASSERT_TRUE(test::waitUntil(
            [&] {
                if (leaves == Leaves::ByAResetWhileEventsCome) {
                    test::FacadeProbeEngines::get("holdProbe").emit("tick", TSAny(1));
                }
                return departures() > departedBefore;
            },
            5s));
        // The premise: the page went while the thread was still busy.
        ASSERT_TRUE(holding.load());
        hold.release();
        EXPECT_TRUE(test::waitUntil([&] { return Tessaron::getValue(engineID, "objectID").isError(); }, 5s));
        ASSERT_NE(test::readServerFrame(*holder).find(R"("id":1)"), std::string::npos);
    }
    // The commands of a departed peer run for nobody, all but the destruction.
    EXPECT_EQ(hold.counted(), 0);
    EXPECT_FALSE(log.contains("message received for unknown session ID"));
    // A peer leaving is no error of the server's.
    EXPECT_FALSE(log.contains("session onError"));
}

// Connections that send more commands than the server takes from one at a time and go (ended or
// reset) while another's command holds the command thread: their going is seen though the server
// reads them no further, and none of their commands runs once the thread is free.
TEST_F(TessaronWebSocketServerTest, CommandsOfConnectionsThatWentWhileTheThreadWasBusyNeverRun) {
    test::CommandThreadHold hold("goneProbe");
    const auto holder = hold.holdThrough(server->getPort());
    ASSERT_TRUE(holder);

    // Past the 64 a connection may have waiting, so that reading it stops with a command read.
    const std::string commands = hold.countCommands(100);
    std::vector<std::unique_ptr<test::RawTcpClient>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(test::openRawWebSocket(server->getPort()));
        ASSERT_TRUE(peers.back()->send(commands));
    }
    std::this_thread::sleep_for(300ms);
    const std::size_t departedBefore = departures();
    peers[0]->close();
    peers[1]->reset();
    peers[2]->close();
    // Seen within the time the heartbeat takes to send its first Ping.
    EXPECT_TRUE(test::waitUntil([&] { return departures() == departedBefore + 3; }, 3s));
    ASSERT_TRUE(hold.holding.load());
    hold.release();
    ASSERT_NE(test::readServerFrame(*holder).find(R"("id":1)"), std::string::npos);
    ASSERT_TRUE(holder->send(getValueFrame(2)));
    ASSERT_NE(test::readServerFrame(*holder).find(R"("id":2)"), std::string::npos);
    EXPECT_EQ(hold.counted(), 0);
}

// Notifications come whether or not the client reads: one that listens and never reads has its
// connection ended once maxQueuedBytes of them wait.
TEST_F(TessaronWebSocketServerTest, AListenerThatReadsNoNotificationsIsDisconnected) {
    test::CapturingLogDestination networkLog(networkLogger, LogLevel::Warning);
    test::addProbeEngineFactory();
    test::FacadeProbeEngines engines;
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engines.create("floodProbe"));
    auto client = test::openRawWebSocket(server->getPort());
    client->send(test::maskedFrame(0x81, json{{"id", 1}, {"method", "addEventListener"},
                                              {"params", {{"objectURI", "floodProbe"}, {"eventName", "flood"}}}}
                                             .dump()));
    ASSERT_NE(test::readServerFrame(*client).find("\"result\""), std::string::npos);
    const TSAny data(std::string(512, 'n'));
    const auto began = std::chrono::steady_clock::now();
    while (!networkLog.contains("does not read what is sent") && std::chrono::steady_clock::now() - began < 20s) {
        for (int i = 0; i < 100; ++i) {
            engine.emit("flood", data);
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(networkLog.contains("does not read what is sent"));
    EXPECT_TRUE(client->waitForClose());
}

TEST_F(TessaronWebSocketServerTest, StopClosesConnectionsAndRemovesEverySession) {
    TESSARON_REQUIRE_NODE();
    auto client = connect();
    EXPECT_EQ(call(*client, {{"id", 1}, {"method", "getValue"},
                             {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}}})["id"], 1);
    server->stop();
    EXPECT_EQ(client->nextEventOf("close")["event"], "close");
    EXPECT_TRUE(log.contains("[TessaronServer] Number of rpc sessions: 0"));
}

} // namespace
} // namespace tessaron
