// What a WebSocketServer holds for all its peers together: connections in total and per address,
// and the memory of the bodies and messages still arriving (counted by its io thread, given back
// by the owner's stop too, or by whichever thread lets a body go).

#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;
using test::RawTcpClient;

class WebSocketServerLimitsConcurrencyTest : public ::testing::Test {
protected:
    void start(const WebSocketServerOptions& options) {
        server = std::make_unique<WebSocketServer>(options);
        test::recordSessions(*server, journal);
    }
    int port() const { return server->getPort(); }
    // Upgraded (true), or closed at once without a byte (false).
    bool upgrades(RawTcpClient& client) {
        client.send(test::upgradeRequest("/"));
        const std::string response = client.readUntil("\r\n\r\n");
        EXPECT_TRUE(response.empty() || test::statusLine(response) == "HTTP/1.1 101 Switching Protocols") << response;
        return !response.empty();
    }
    std::size_t countLogged(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& message : networkLog.messages()) {
            count += message.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Declared first: destroyed after the server, whose threads log into it.
    test::CapturingLogDestination networkLog{networkLogger, LogLevel::Trace};
    test::CallbackJournal journal;
    std::unique_ptr<WebSocketServer> server;
};

TEST_F(WebSocketServerLimitsConcurrencyTest, ConnectionsPastTheCapsAreClosedAtOnceAndLoggedOncePerBurst) {
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.maxConnections = 3;
    options.maxConnectionsPerAddress = 2;
    start(options);
    server->start();

    struct Row {
        const char* from;
        bool admitted;
    };
    // 127.0.0.0/8 is all loopback: each address is another peer.
    const std::vector<Row> rows{{"127.0.0.1", true},  {"127.0.0.1", true},  {"127.0.0.1", false},
                                {"127.0.0.2", true},  {"127.0.0.3", false}, {"127.0.0.2", false}};
    std::vector<std::unique_ptr<RawTcpClient>> open;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " #" + std::to_string(open.size()));
        auto client = std::make_unique<RawTcpClient>(port(), row.from);
        EXPECT_EQ(upgrades(*client), row.admitted);
        if (row.admitted) {
            open.push_back(std::move(client));
        } else {
            EXPECT_TRUE(client->waitForClose(1s));
        }
    }
    EXPECT_EQ(countLogged("] Connection from "), 1u);

    // A closed connection gives its place back, to its address and to the server.
    open.front()->close();
    EXPECT_TRUE(test::waitUntil([&] {
        RawTcpClient again(port(), "127.0.0.3");
        return upgrades(again);
    }));
}

// Bodies and messages hold what has come of them, not what they declare: a slow peer's declared
// body leaves the room it has not filled to others, and a body or message past what is left is
// streamed or waits, while one past the whole total is refused from its header.
TEST_F(WebSocketServerLimitsConcurrencyTest, BodiesAndMessagesPastTheMemoryTotalAreStreamedOrRefusedAndHonestPeersFinish) {
    constexpr std::size_t MiB = 1 << 20;
    WebSocketServerOptions options = test::loopbackServerOptions();
    // Bodies read whole may take half of it.
    options.maxBufferedBytes = 8 * MiB;
    start(options);
    // Answers how the body came: whole, or streamed in pieces.
    server->addRoute(http::HttpMethod::POST, "/body", [](const http::HttpRequest& request, http::HttpResponse& response,
                                                         const http::RouteParams&) {
        if (!request.body.empty()) {
            response = http::makeOkResponse("whole " + std::to_string(request.body.size()), "text/plain");
            return;
        }
        auto received = std::make_shared<std::size_t>(0);
        request.onBodyChunk = [received](const std::vector<std::uint8_t>& piece, bool) {
            *received += piece.size();
            return true;
        };
        request.onBodyComplete = [received, send = request.sendResponse](bool success, const std::string&) {
            send(http::makeOkResponse(success ? "streamed " + std::to_string(*received) : "failed", "text/plain"));
        };
        request.responseDeferred = true;
    });
    server->start();
    const auto postHead = [](std::size_t length) {
        return "POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };

    const auto answerOf = [](RawTcpClient& client) {
        const std::string answer = client.readToEnd(20s);
        return answer.substr(std::min(answer.size(), answer.rfind("\r\n\r\n") + 4));
    };

    // A slow peer declares 3.9 MiB and sends 3 MiB of it, then waits: it holds the 3 MiB that came,
    // not what it declared.
    const std::size_t slowLength = 3 * MiB + 900 * 1024;
    RawTcpClient slow(port());
    ASSERT_TRUE(slow.send(postHead(slowLength) + std::string(3 * MiB, 's')));
    ASSERT_TRUE(test::waitUntil([&] { return countLogged("A body of " + std::to_string(slowLength) + " bytes is read whole") == 1; }));
    std::this_thread::sleep_for(300ms);

    // So an honest body of 900 KiB is still read whole beside it, within half the total.
    RawTcpClient honest(port());
    ASSERT_TRUE(honest.send(postHead(900 * 1024) + std::string(900 * 1024, 'h')));
    EXPECT_EQ(answerOf(honest), "whole " + std::to_string(900 * 1024));
    // One whose bytes no longer find room there goes on streamed, and arrives whole.
    RawTcpClient streamed(port());
    ASSERT_TRUE(streamed.send(postHead(3 * MiB) + std::string(3 * MiB, 'x')));
    EXPECT_EQ(answerOf(streamed), "streamed " + std::to_string(3 * MiB));

    // A message whose frame declares more than the whole total could hold is refused before its
    // payload is read; one that only declares more than is left holds nothing for it.
    const std::vector<std::uint8_t> tooLarge = test::maskedFrame(0x82, std::string(8 * MiB + 1, 'g'));
    const auto greedy = test::openRawWebSocket(port());
    ASSERT_TRUE(greedy->send(std::vector<std::uint8_t>(tooLarge.begin(), tooLarge.begin() + 14)));
    EXPECT_EQ(test::readServerFrame(*greedy), test::unmaskedFrame(0x88, std::string("\x03\xF1", 2)));
    EXPECT_TRUE(greedy->waitForClose());
    const std::vector<std::uint8_t> declared = test::maskedFrame(0x82, std::string(6 * MiB, 'd'));
    const auto declaring = test::openRawWebSocket(port());
    ASSERT_TRUE(declaring->send(std::vector<std::uint8_t>(declared.begin(), declared.begin() + 14)));

    // Messages that fit beside what has come go on: one of 100 KiB, and one of 4.5 MiB, which
    // would not beside the slow body's declared length.
    const auto messages = test::openRawWebSocket(port());
    const std::string medium(100 * 1024, 'x');
    ASSERT_TRUE(messages->send(test::maskedFrame(0x81, medium)));
    EXPECT_TRUE(journal.waitFor("text:" + medium));
    const std::string large(4 * MiB + 512 * 1024, 'm');
    ASSERT_TRUE(messages->send(test::maskedFrame(0x82, large)));
    EXPECT_TRUE(journal.waitFor("binary:" + large, 1, 10s));
    EXPECT_FALSE(declaring->waitForClose(200ms));

    // The slow peer's body, finished, was read whole.
    ASSERT_TRUE(slow.send(std::string(slowLength - 3 * MiB, 's')));
    EXPECT_EQ(answerOf(slow), "whole " + std::to_string(slowLength));
}

// A handler that learns later where a body goes (bodyDeferred, then startBody from another thread):
// the connection keeps what comes within half the total and then reads no further, for as long as
// it takes, without counting that against the peer; it reads on as soon as room frees elsewhere,
// and from then on the body's windows judge the peer again.
TEST_F(WebSocketServerLimitsConcurrencyTest, DeferredBodiesWaitForRoomWithoutTimingOutAndArriveWhole) {
    constexpr std::size_t KiB = 1024;
    WebSocketServerOptions options = test::loopbackServerOptions();
    // Kept pieces may take half of it.
    options.maxBufferedBytes = 1024 * KiB;
    options.bodyTimeout = 300ms;
    start(options);
    struct Deferred {
        decltype(http::HttpRequest::startBody) startBody;
        decltype(http::HttpRequest::sendResponse) send;
    };
    std::mutex mutex;
    std::map<std::string, Deferred> deferred;
    server->addRoute(http::HttpMethod::POST, "/later/{name}",
                     [&](const http::HttpRequest& request, http::HttpResponse&, const http::RouteParams& params) {
                         request.bodyDeferred = true;
                         request.responseDeferred = true;
                         std::lock_guard<std::mutex> lock(mutex);
                         deferred[params.at("name")] = {request.startBody, request.sendResponse};
                     });
    server->start();
    const auto post = [](const std::string& name, std::size_t length) {
        return "POST /later/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    const auto waits = [&] { return countLogged("No room to keep more of a body"); };

    // A keeps half the total and waits; B, behind it, has no room at all.
    std::string large(2048 * KiB, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    RawTcpClient a(port());
    std::thread sendingA([&] { a.send(post("a", large.size()) + large); });
    ASSERT_TRUE(test::waitUntil([&] { return waits() == 1; }));
    // B's body comes after its head, so that its windows run when it must wait.
    RawTcpClient b(port());
    ASSERT_TRUE(b.send(post("b", 1024 * KiB)));
    ASSERT_TRUE(test::waitUntil([&] { return countLogged("POST /later/b") == 1; }));
    ASSERT_TRUE(b.send(std::string(100 * KiB, 'b')));
    ASSERT_TRUE(test::waitUntil([&] { return waits() == 2; }));
    std::this_thread::sleep_for(5 * options.bodyTimeout);
    EXPECT_FALSE(a.ended());
    EXPECT_FALSE(b.ended());

    // A's handler starts it, from this thread, as a handler on a thread of its own would: every
    // byte reaches it in order.
    Deferred handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handler = deferred.at("a");
    }
    auto received = std::make_shared<std::string>();
    handler.startBody(
        [received](const std::vector<std::uint8_t>& piece, bool) {
            received->append(piece.begin(), piece.end());
            return true;
        },
        [received, send = handler.send, &large](bool success, const std::string& error) {
            send(http::makeOkResponse(success && *received == large ? "whole" : "broken: " + error, "text/plain"));
        });
    const std::string answer = a.readToEnd(20s);
    EXPECT_EQ(answer.substr(std::min(answer.size(), answer.rfind("\r\n\r\n") + 4)), "whole");
    sendingA.join();

    // The room A's pieces held goes to B, whose handler has not started it: B reads on, and a
    // trickle no longer keeps it.
    EXPECT_TRUE(test::waitUntil([&] { return countLogged("Room has come for a kept body") == 1; }));
    b.sendPaced(std::string(40, 't'), 20);
    EXPECT_TRUE(b.ended() || b.waitForClose(1s));
}

// Messages that fit the total alone but not together: the one that finds no room waits, not
// reading its peer, and goes on once room comes back. Of two that wait for each other, the first
// to have waited through a window gets a Close with 1013, and the other finishes with the room
// given back. A peer holds its part as a first fragment, whose arrival the log shows.
TEST_F(WebSocketServerLimitsConcurrencyTest, AMessageWithoutRoomWaitsForItAWindowOrTwo) {
    constexpr std::size_t KiB = 1024;
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.maxBufferedBytes = 1024 * KiB;
    // Long enough that a peer holding part of a message is not ended for stopping before the
    // next one has come to wait (the slowest builds take a second).
    options.bodyTimeout = 2s;
    start(options);
    server->start();
    const auto bytesOf = [](const std::vector<std::uint8_t>& frame) { return std::string(frame.begin(), frame.end()); };
    const std::string tryAgainLater = test::unmaskedFrame(0x88, std::string("\x03\xF5", 2));
    const auto sendAndAwait = [&](RawTcpClient& peer, const std::string& bytes, const std::string& logged,
                                  std::size_t count) {
        ASSERT_TRUE(peer.send(bytes));
        ASSERT_TRUE(test::waitUntil([&] { return countLogged(logged) == count; }, 5s)) << logged;
    };
    const std::string held(600 * KiB, 'h');
    const std::string whole(900 * KiB, 'w');

    // One peer holds 600 KiB; another's message of 900 KiB waits until the first goes.
    const auto holds = test::openRawWebSocket(port());
    sendAndAwait(*holds, bytesOf(test::maskedFrame(0x02, held)), "Frame parsed successfully", 1);
    const auto waits = test::openRawWebSocket(port());
    sendAndAwait(*waits, bytesOf(test::maskedFrame(0x82, whole)), "waits for room", 1);
    holds->reset();
    EXPECT_TRUE(journal.waitFor("binary:" + whole));

    // Two peers wait for each other: one goes, the other finishes.
    const auto first = test::openRawWebSocket(port());
    const auto second = test::openRawWebSocket(port());
    sendAndAwait(*first, bytesOf(test::maskedFrame(0x02, held)), "Frame parsed successfully", 3);
    sendAndAwait(*second, bytesOf(test::maskedFrame(0x82, whole)), "waits for room", 2);
    sendAndAwait(*first, bytesOf(test::maskedFrame(0x80, std::string(300 * KiB, 'r'))), "waits for room", 3);
    const std::string firstGot = test::readServerFrame(*first);
    const std::string secondGot = test::readServerFrame(*second);
    EXPECT_EQ((firstGot == tryAgainLater) + (secondGot == tryAgainLater), 1);
    EXPECT_EQ(countLogged("found no room"), 1u);
    const std::string finished = firstGot == tryAgainLater ? whole : held + std::string(300 * KiB, 'r');
    EXPECT_TRUE(journal.waitFor("binary:" + finished, finished == whole ? 2 : 1));

    const std::size_t delivered = journal.count("binary:" + whole);
    const auto next = test::openRawWebSocket(port());
    ASSERT_TRUE(next->send(test::maskedFrame(0x82, whole)));
    EXPECT_TRUE(journal.waitFor("binary:" + whole, delivered + 1));

    // A waiting peer that goes leaves its turn to the one behind it, which finishes as soon as the
    // holder goes too.
    const auto holdsAgain = test::openRawWebSocket(port());
    sendAndAwait(*holdsAgain, bytesOf(test::maskedFrame(0x02, held)), "Frame parsed successfully",
                 countLogged("Frame parsed successfully") + 1);
    const std::size_t waited = countLogged("waits for room");
    const auto goes = test::openRawWebSocket(port());
    sendAndAwait(*goes, bytesOf(test::maskedFrame(0x82, whole)), "waits for room", waited + 1);
    const auto behind = test::openRawWebSocket(port());
    sendAndAwait(*behind, bytesOf(test::maskedFrame(0x82, whole)), "waits for room", waited + 2);
    const std::size_t closes = journal.count("close");
    goes->reset();
    ASSERT_TRUE(journal.waitFor("close", closes + 1));
    holdsAgain->reset();
    EXPECT_TRUE(journal.waitFor("binary:" + whole, delivered + 2));
}

// The window rule for a message without room is one rule: it gets a Close with 1013 only once it
// has waited through a whole window without getting any. One that gets some within a window and
// waits again is judged from the next window on, not from the window it had begun to wait in.
// Here two peers' messages hold 300 KiB each (their owner keeps them); a third peer's 900 KiB
// waits from within its connection's second window, gets the first 300 KiB back within the third
// and waits again, and the rest early in the fourth: it arrives.
TEST_F(WebSocketServerLimitsConcurrencyTest, AMessageThatGotRoomWithinAWindowWaitsAWholeWindowMoreBeforeItGoes) {
    constexpr std::size_t KiB = 1024;
    WebSocketServerOptions options = test::loopbackServerOptions();
    options.maxBufferedBytes = 1024 * KiB;
    // Long enough that each step below falls well inside the window it is placed in, on a slow
    // build too.
    const std::chrono::milliseconds window = 2s;
    options.bodyTimeout = window;
    server = std::make_unique<WebSocketServer>(options);
    const std::string held(300 * KiB, 'h');
    const std::string whole(900 * KiB, 'w');
    // Shared with the handlers, which the server may still call after a failed assertion.
    struct Kept {
        std::mutex mutex;
        std::vector<std::shared_ptr<void>> rooms;
    };
    const auto kept = std::make_shared<Kept>();
    test::recordSessions(*server, journal, false, [this, kept, heldSize = held.size()](WebSocketSession& session) {
        auto& serverSession = dynamic_cast<WebSocketServerSession&>(session);
        session.setOnMessage([this, kept, heldSize, &serverSession](const std::vector<std::uint8_t>& message, bool) {
            journal.add("binary of " + std::to_string(message.size()));
            if (message.size() == heldSize) {
                std::lock_guard<std::mutex> lock(kept->mutex);
                kept->rooms.push_back(serverSession.keepMessageRoom());
            }
        });
    });
    server->start();
    std::vector<std::unique_ptr<RawTcpClient>> holders;
    for (std::size_t i = 1; i <= 2; ++i) {
        holders.push_back(test::openRawWebSocket(port()));
        ASSERT_TRUE(holders.back()->send(test::maskedFrame(0x82, held)));
        ASSERT_TRUE(journal.waitFor("binary of " + std::to_string(held.size()), i));
    }
    const auto letGo = [&](std::size_t index) {
        std::lock_guard<std::mutex> lock(kept->mutex);
        kept->rooms.at(index).reset();
    };

    const auto waits = test::openRawWebSocket(port());
    // Its windows start as its upgrade is written, just before this.
    const auto upgraded = std::chrono::steady_clock::now();
    const auto inWindow = [&](double windows) {
        return upgraded + std::chrono::duration_cast<std::chrono::milliseconds>(window * windows);
    };
    std::this_thread::sleep_until(inWindow(1.3));
    ASSERT_TRUE(waits->send(test::maskedFrame(0x82, whole)));
    ASSERT_TRUE(test::waitUntil([&] { return countLogged("waits for room") == 1; }));
    ASSERT_LT(std::chrono::steady_clock::now(), inWindow(1.8));
    std::this_thread::sleep_until(inWindow(2.3));
    letGo(0);
    ASSERT_TRUE(test::waitUntil([&] { return countLogged("waits for room") == 2; }));
    ASSERT_LT(std::chrono::steady_clock::now(), inWindow(2.8));
    std::this_thread::sleep_until(inWindow(3.4));
    letGo(1);
    EXPECT_TRUE(journal.waitFor("binary of " + std::to_string(whole.size())));
    EXPECT_EQ(countLogged("found no room"), 0u);
}

} // namespace
} // namespace tessaron::websocket
