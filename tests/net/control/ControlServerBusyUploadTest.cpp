// Uploads that arrive while a long command holds the command thread, which alone says where an
// upload goes: the server holds what comes once, within its memory total, and reads no further
// while that has no room, so the rest waits in the senders; every upload is stored once the thread
// is free. Commands meanwhile hold what has come of them, beside the uploads.
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/RawTcpClient.h"
#include "support/ResidentMemory.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/sdk/Tessaron.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

const auto* const controlServerBusyUploadTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

constexpr std::size_t MiB = 1 << 20;

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class ControlServerBusyUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::addProbeEngineFactory();
        engines.create("holdProbe");
        const auto added = Tessaron::addEventListener("holdProbe", "hold", [this](const Event&) {
            holding = true;
            test::waitUntil([this] { return released.load(); }, 60s);
            holding = false;
        });
        ASSERT_TRUE(added.isSuccess());
        listener = added.value();
    }
    void TearDown() override {
        released = true;
        Tessaron::removeEventListener("holdProbe", listener);
        // The asset directory is the process's: the next test finds it empty.
        for (const auto& entry :
             std::filesystem::directory_iterator(test::InitializedSdkEnvironment::assetDirectory("user"))) {
            std::filesystem::remove_all(entry.path());
        }
    }

    void start(const ControlServerOptions& options) {
        server = std::make_unique<TessaronWebSocketServer>(0, std::unordered_set<std::string>{}, options);
        server->start();
    }
    // A command that lasts until released holds the command thread.
    void holdCommandThread() {
        holder = test::openRawWebSocket(server->getPort());
        const std::string hold = nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "callAction"},
                                                {"params", {{"objectURI", "holdProbe"}, {"actionName", "emit"},
                                                            {"params", {{"eventName", "hold"}}}}}}
                                     .dump();
        ASSERT_TRUE(holder->send(test::maskedFrame(0x81, hold)));
        ASSERT_TRUE(test::waitUntil([this] { return holding.load(); }));
    }
    // A file of that size (whole MiB) whose bytes are not all alike.
    std::string sourceOf(std::size_t size) {
        const std::string path = files.file("upload.bin");
        std::string block(MiB, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
        }
        std::ofstream file(path, std::ios::binary);
        for (std::size_t written = 0; written < size; written += MiB) {
            block[0] = static_cast<char>(written / MiB);
            file << block;
        }
        return path;
    }
    // Each upload from a curl of its own: their statuses, 0 until answered.
    void upload(const std::string& source, int count) {
        statuses.assign(static_cast<std::size_t>(count), 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(server->getPort()) + "/assets/user";
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([this, source, url, i] {
                const test::CommandResult result = test::runCommand({"curl", "-s", "--max-time", "60", "-o", "/dev/null",
                                                                     "-w", "%{http_code}", "-F", "f=@" + source, url});
                std::lock_guard<std::mutex> lock(statusMutex);
                statuses[static_cast<std::size_t>(i)] = std::atoi(result.standardOutput.c_str());
            });
        }
    }
    // Frees the thread; every upload is answered 201 and stored whole.
    void releaseAndExpectStored(const std::string& source) {
        ASSERT_TRUE(holding.load()) << "the thread was not held while the uploads came";
        {
            std::lock_guard<std::mutex> lock(statusMutex);
            EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 0));
        }
        released = true;
        for (auto& client : clients) {
            client.join();
        }
        clients.clear();
        EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 201));
        const std::string expected = contentsOf(source);
        const std::string directory = test::InitializedSdkEnvironment::assetDirectory("user");
        const std::vector<std::string> stored = FileSystem::listDirectory(directory, true);
        EXPECT_EQ(stored.size(), statuses.size());
        for (const std::string& name : stored) {
            EXPECT_TRUE(contentsOf(directory + "/" + name) == expected) << name;
        }
    }

    // A getValue of the facade's ID, padded to more than padding bytes.
    static std::string paddedCommand(int id, std::size_t padding) {
        return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "getValue"},
                              {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}},
                              {"padding", std::string(padding, ' ')}}
            .dump();
    }

    // Declared first: destroyed after the server, whose threads log into it.
    test::CapturingLogDestination networkLog{networkLogger, LogLevel::Debug};
    test::FacadeProbeEngines engines;
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::uint64_t listener = 0;
    test::TemporaryDirectory files;
    std::unique_ptr<TessaronWebSocketServer> server;
    std::unique_ptr<test::RawTcpClient> holder;
    std::mutex statusMutex;
    std::vector<int> statuses;
    std::vector<std::thread> clients;
};

// And four peers that declare commands of 1 MiB, the whole total between them, and trickle them
// leave a fifth's command of 100 KiB room beside the uploads: it waits for nothing but the thread.
TEST_F(ControlServerBusyUploadTest, StreamedUploadsStayWithinTheMemoryTotalAndAllFinish) {
    constexpr std::size_t total = 4 * MiB;
    constexpr std::size_t fileSize = 8 * MiB;
    ControlServerOptions options;
    options.maxBufferedBytes = total;
    start(options);
    const std::string source = sourceOf(fileSize);
    holdCommandThread();

    test::resetPeakResident();
    [[maybe_unused]] const std::size_t before = test::residentBytes();
    upload(source, 8);
    // And one that sends part of its body and goes: what it sent goes with it.
    test::RawTcpClient gone(server->getPort());
    ASSERT_TRUE(gone.send("POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                          "boundary=gone\r\nContent-Length: " + std::to_string(fileSize) +
                          "\r\n\r\n--gone\r\nContent-Disposition: form-data; name=\"f\"; filename=\"gone.bin\"\r\n\r\n" +
                          std::string(MiB, 'g')));
    const std::vector<std::uint8_t> declared = test::maskedFrame(0x81, std::string(MiB, ' '));
    std::vector<std::unique_ptr<test::RawTcpClient>> tricklers;
    for (int i = 0; i < 4; ++i) {
        tricklers.push_back(test::openRawWebSocket(server->getPort()));
        ASSERT_TRUE(tricklers.back()->send(std::vector<std::uint8_t>(declared.begin(), declared.begin() + 14 + 128 * 1024)));
    }
    const std::string command = nlohmann::json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "getValue"},
                                               {"params", {{"objectURI", "tessaron"}, {"key", "objectID"}}},
                                               {"padding", std::string(100 * 1024, ' ')}}
                                    .dump();
    auto honest = test::openRawWebSocket(server->getPort());
    ASSERT_TRUE(honest->send(test::maskedFrame(0x81, command)));
    // Long enough for all of it to come, were it read.
    std::this_thread::sleep_for(1s);
    gone.reset();
    for (const auto& trickler : tricklers) {
        ASSERT_TRUE(trickler->send(std::vector<std::uint8_t>(declared.begin() + 14 + 128 * 1024,
                                                             declared.begin() + 14 + 129 * 1024)));
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::size_t added = test::peakResidentBytes() - before;
    // 64 MiB came, sixteen times the total: what the server holds is half the total kept for the
    // thread, a read or two per connection outside it, and the pages around them (some 5 MiB in
    // all), not what came.
    EXPECT_LT(added, 3 * total) << added / MiB << " MiB";
#endif
    EXPECT_FALSE(networkLog.contains("waits for room")) << "a command waited behind the kept uploads";
    releaseAndExpectStored(source);
    const std::string reply = test::readServerFrame(*honest);
    EXPECT_NE(reply.find(R"("result":"tessaron")"), std::string::npos) << reply.substr(0, 200);
}

// Commands read whole wait for the thread within the total too: a second that does not fit beside
// the first waits for room, unread, and both are answered once the thread is free.
TEST_F(ControlServerBusyUploadTest, CommandsWaitingForTheThreadStayWithinTheMemoryTotal) {
    ControlServerOptions options;
    options.maxBufferedBytes = 4 * MiB;
    start(options);
    holdCommandThread();
    auto first = test::openRawWebSocket(server->getPort());
    ASSERT_TRUE(first->send(test::maskedFrame(0x81, paddedCommand(2, 3 * MiB))));
    ASSERT_TRUE(test::waitUntil([&] { return networkLog.contains("Received message: {\"id\":2"); }));
    auto second = test::openRawWebSocket(server->getPort());
    ASSERT_TRUE(second->send(test::maskedFrame(0x81, paddedCommand(3, 3 * MiB))));
    EXPECT_TRUE(test::waitUntil([&] { return networkLog.contains("waits for room"); }, 5s));
    EXPECT_FALSE(networkLog.contains("Received message: {\"id\":3"));

    released = true;
    EXPECT_NE(test::readServerFrame(*first).find(R"("id":2,"jsonrpc":"2.0","result":"tessaron")"), std::string::npos);
    EXPECT_NE(test::readServerFrame(*second).find(R"("id":3,"jsonrpc":"2.0","result":"tessaron")"), std::string::npos);
}

// So do commands that each came within a read, and took no room as they came: they take it as
// they are kept, and a connection whose command finds none is read no further until it is done.
TEST_F(ControlServerBusyUploadTest, SmallCommandsWaitingForTheThreadStayWithinTheMemoryTotal) {
    constexpr std::size_t total = 512 * 1024;
    constexpr std::size_t padding = 60 * 1024;
    constexpr int perPeer = 12;
    ControlServerOptions options;
    options.maxBufferedBytes = total;
    start(options);
    holdCommandThread();
    std::vector<std::unique_ptr<test::RawTcpClient>> peers;
    for (int peer = 0; peer < 2; ++peer) {
        peers.push_back(test::openRawWebSocket(server->getPort()));
        for (int i = 0; i < perPeer; ++i) {
            ASSERT_TRUE(peers.back()->send(test::maskedFrame(0x81, paddedCommand(200 + 100 * peer + i, padding))));
        }
    }
    const auto delivered = [&] {
        return networkLog.count("Received message: {\"id\":2") + networkLog.count("Received message: {\"id\":3");
    };
    // Long enough for all to come, were it read: what fits in the total, and a read's worth per
    // connection beside it.
    test::waitUntil([&] { return delivered() == 2 * perPeer; }, 1s);
    const std::size_t held = delivered();
    EXPECT_LE(held, total / padding + 2 * 2) << held << " commands held";

    released = true;
    for (int peer = 0; peer < 2; ++peer) {
        for (int i = 0; i < perPeer; ++i) {
            const std::string id = R"("id":)" + std::to_string(200 + 100 * peer + i) + R"(,"jsonrpc":"2.0","result":"tessaron")";
            EXPECT_NE(test::readServerFrame(*peers[static_cast<std::size_t>(peer)]).find(id), std::string::npos) << id;
        }
    }
}

// A body read whole waits for the thread as one copy: not a second in the read buffer, nor a third
// in the answer that waits.
TEST_F(ControlServerBusyUploadTest, ABodyReadWholeIsHeldOnce) {
    constexpr std::size_t fileSize = 40 * MiB;
    start(ControlServerOptions());
    const std::string source = sourceOf(fileSize);
    holdCommandThread();

    test::resetPeakResident();
    const std::size_t before = test::residentBytes();
    upload(source, 1);
    // Once it has all come, whenever that is.
    ASSERT_TRUE(test::waitUntil([&] { return test::residentBytes() > before + fileSize; }));
    std::this_thread::sleep_for(300ms);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::size_t added = test::peakResidentBytes() - before;
    EXPECT_LT(added, fileSize * 3 / 2) << added / MiB << " MiB";
#endif
    releaseAndExpectStored(source);
}

} // namespace
} // namespace tessaron
