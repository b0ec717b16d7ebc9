#include "tessaron/net/websocket/HeldWrites.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::websocket {
namespace {

using namespace std::chrono_literals;

// A server with one raw WebSocket client, and a thread that writes its own messages (as the
// control server's command thread does) to run steps on.
class HeldWritesConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::promise<std::shared_ptr<WebSocketServerSession>> opened;
        server->setSessionHandler([&opened](WebSocketSession& session) {
            session.setOnOpen([&opened, &session] {
                opened.set_value(dynamic_cast<WebSocketServerSession&>(session).shared_from_this());
            });
        });
        server->start();
        client = test::openRawWebSocket(server->getPort());
        session = opened.get_future().get();
        // The heartbeat's first Ping leaves at once; a write in progress would take held frames
        // along, so the tests start once it is through.
        ASSERT_EQ(client->read(2, 5s), std::string("\x89\x00", 2));
        while (session->isWriting()) {
            std::this_thread::sleep_for(1ms);
        }
    }

    void TearDown() override {
        session.reset();
        if (server) {
            server->stop();
        }
    }

    void sendText(const std::string& text) {
        session->send(std::vector<std::uint8_t>(text.begin(), text.end()), true, maxFragmentSize);
    }

    // Runs the step on a thread that writes for itself, holding into holder (or not).
    template <typename Step>
    void onWritingThread(HeldWrites* holder, Step step) {
        std::thread([&] {
            WebSocketServerSession::writeFromThisThread();
            HeldWrites::holdOnThisThread(holder);
            step();
            HeldWrites::holdOnThisThread(nullptr);
        }).join();
    }

    // Owned, so that a test can end the server with everything it holds.
    std::unique_ptr<WebSocketServer> server = std::make_unique<WebSocketServer>("127.0.0.1", 0);
    std::unique_ptr<test::RawTcpClient> client;
    std::shared_ptr<WebSocketServerSession> session;
};

TEST_F(HeldWritesConcurrencyTest, HeldMessagesLeaveTogetherOnReleaseInOrder) {
    HeldWrites held(10s);
    held.start();
    onWritingThread(&held, [&] {
        sendText("first");
        sendText("second");
    });
    EXPECT_EQ(test::readServerFrame(*client, 200ms), "");
    onWritingThread(nullptr, [&] { held.release(); });
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "first"));
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "second"));

    // Released sessions are held again by the next sends.
    onWritingThread(&held, [&] { sendText("third"); });
    EXPECT_EQ(test::readServerFrame(*client, 200ms), "");
    held.stop();
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "third"));
}

TEST_F(HeldWritesConcurrencyTest, WhatIsHeldTooLongIsWrittenWithoutARelease) {
    HeldWrites held(50ms);
    held.start();
    onWritingThread(&held, [&] { sendText("late"); });
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "late"));
    // The timer runs again for the next hold.
    onWritingThread(&held, [&] { sendText("later"); });
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "later"));
}

TEST_F(HeldWritesConcurrencyTest, SendsOfOtherThreadsAndUnstartedHoldersWriteAtOnce) {
    HeldWrites held(10s);
    held.start();
    onWritingThread(&held, [&] { sendText("held"); });
    // Another thread's message goes out at once, after the held one.
    sendText("direct");
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "held"));
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "direct"));
    held.stop();

    HeldWrites unstarted(10s);
    onWritingThread(&unstarted, [&] { sendText("unheld"); });
    EXPECT_EQ(test::readServerFrame(*client, 5s), test::unmaskedFrame(0x81, "unheld"));
}

// Holding does not keep a connection alive: the server's end sends its Close, which goes ahead
// of what is held and ends what goes out, and releases the session; the holder's release then
// skips it, writing nothing more.
TEST_F(HeldWritesConcurrencyTest, ASessionHeldPastItsServersEndIsSkipped) {
    HeldWrites held(10s);
    held.start();
    onWritingThread(&held, [&] { sendText("held"); });
    const std::weak_ptr<WebSocketServerSession> heldSession = session;
    session.reset();
    server.reset();
    EXPECT_TRUE(heldSession.expired());
    onWritingThread(nullptr, [&] { held.release(); });
    held.stop();
    EXPECT_EQ(test::readServerFrame(*client, 5s).substr(0, 1), "\x88");
    EXPECT_EQ(client->readToEnd(5s), "");
    EXPECT_TRUE(client->waitForClose(0ms));
}

} // namespace
} // namespace tessaron::websocket
