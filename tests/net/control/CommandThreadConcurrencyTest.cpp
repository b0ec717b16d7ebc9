#include "tessaron/net/control/CommandThread.h"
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
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using websocket::WebSocketServerSession;

// A server whose sessions each get a command queue made for them, as the control server's do.
class SessionQueues {
public:
    struct Opened {
        std::shared_ptr<CommandThread::Queue> queue;
        std::shared_ptr<WebSocketServerSession> session;
    };

    SessionQueues() {
        commands.start();
        server.setSessionHandler([this](websocket::WebSocketSession& session) {
            auto& serverSession = dynamic_cast<WebSocketServerSession&>(session);
            auto queue = commands.createQueue(serverSession);
            session.setOnOpen([this, queue, &serverSession] {
                opened.set_value(Opened{queue, serverSession.shared_from_this()});
            });
        });
        server.start();
    }
    ~SessionQueues() {
        commands.stop();
        server.stop();
    }

    // Declared first: it outlives the server, whose io thread resumes its queues.
    CommandThread commands;
    websocket::WebSocketServer server{"127.0.0.1", 0};
    std::promise<Opened> opened;
};

// The replies of a client that does not read: the connection's next task waits while they fill
// the session's queue to the high-water mark (each task starts below it), other connections' tasks
// run meanwhile, and once the client reads every reply arrives. A closed connection's queue goes
// on (its replies are dropped).
TEST(CommandThreadConcurrency, ASessionsNextTaskWaitsWhileItsRepliesFillItsQueue) {
    SessionQueues queues;
    auto client = test::openRawWebSocket(queues.server.getPort());
    const SessionQueues::Opened opened = queues.opened.get_future().get();
    const std::vector<std::uint8_t> reply(std::size_t{256} << 10, 'r');
    // Six times the mark, far more than the sockets take.
    constexpr std::size_t replies = 24;
    std::mutex mutex;
    std::vector<std::size_t> queuedAtStart;
    const auto replyTask = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queuedAtStart.push_back(opened.session->getQueuedBytes());
        }
        opened.session->sendReply(reply, false);
    };
    for (std::size_t i = 0; i < replies; ++i) {
        queues.commands.post(opened.queue, replyTask);
    }
    const auto started = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return queuedAtStart.size();
    };
    const auto untilTheQueueIsFull = [&opened] {
        const auto since = std::chrono::steady_clock::now();
        while (opened.session->getQueuedBytes() < websocket::queueHighWaterMark &&
               std::chrono::steady_clock::now() - since < 10s) {
            std::this_thread::sleep_for(1ms);
        }
    };
    untilTheQueueIsFull();
    const auto other = queues.commands.createQueue({});
    std::promise<void> otherRan;
    queues.commands.post(other, [&otherRan] { otherRan.set_value(); });
    ASSERT_EQ(otherRan.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_LT(started(), replies);

    const test::PacedReading reading = test::readMessagesWhileTheyCome(*client, replies, 20s);
    EXPECT_FALSE(reading.ended);
    EXPECT_EQ(reading.messages.size(), replies);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(queuedAtStart.size(), replies);
        for (const std::size_t queued : queuedAtStart) {
            EXPECT_LT(queued, websocket::queueHighWaterMark);
        }
    }

    for (std::size_t i = 0; i < replies; ++i) {
        queues.commands.post(opened.queue, replyTask);
    }
    std::promise<void> lastRan;
    queues.commands.post(opened.queue, [&lastRan] { lastRan.set_value(); });
    untilTheQueueIsFull();
    client->close();
    EXPECT_EQ(lastRan.get_future().wait_for(60s), std::future_status::ready);
}

} // namespace
} // namespace tessaron
