/*
 * Tests the WebSocket server node, which listens on port 12324 and sends the mono audio it
 * consumes to every connected client as binary float messages. ListeningClient connects an
 * ordinary WebSocket client, logs open, close and error events in a journal, and decodes each
 * message to floats under a mutex, because callbacks run on the client's thread while the test
 * reads. Tests feed ramp-valued blocks through consume so that order and loss show in the samples
 * received. They cover fan-out and pacing, buffering while stopped, bind addresses and the reach
 * of a network command, mono-only negotiation, and a round trip into a client node.
 */
#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"

#include "tessaron/net/AudioPayload.h"
#include "tessaron/net/ListenerReach.h"
#include "tessaron/net/websocket/WebSocketClient.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/network/WebSocketClientNode.h"
#include "tessaron/nodes/network/WebSocketServerNode.h"
#include "tessaron/sdk/NetworkCommandScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const webSocketServerNodeFixedPortTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

const std::string serverUrl = "ws://127.0.0.1:12324";

// A client of the server node that keeps every binary message it receives.
class ListeningClient {
public:
    explicit ListeningClient(const std::string& url = serverUrl) {
        websocket::WebSocketClient::Callbacks callbacks;
        callbacks.onOpen = [this] { journal.add("open"); };
        callbacks.onClose = [this] { journal.add("close"); };
        callbacks.onError = [this](const std::string& error) { journal.add("error:" + error); };
        // A text message is stored as an empty vector, so it counts in received() but adds no
        // samples.
        callbacks.onMessage = [this](const std::vector<std::uint8_t>& payload, bool isText) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(isText ? std::vector<float>{} : bytesToFloats(payload));
        };
        client = std::make_unique<websocket::WebSocketClient>(url, std::vector<std::string>{}, 60000, 60000,
                                                              std::move(callbacks));
    }

    // Returns a copy taken under the lock, so callers can iterate while callbacks keep appending.
    std::vector<std::vector<float>> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    // Concatenates the messages in arrival order; how the node grouped frames into messages no
    // longer matters when comparing with a ramp.
    std::vector<float> receivedSamples() {
        std::vector<float> all;
        for (const auto& message : received()) {
            all.insert(all.end(), message.begin(), message.end());
        }
        return all;
    }

    test::CallbackJournal journal;

private:
    std::mutex mutex;
    std::vector<std::vector<float>> messages;
    std::unique_ptr<websocket::WebSocketClient> client;
};

// With start set to block * 480, consecutive blocks continue one ramp: block 2 holds 960 to 1439.
bool consumeBlock(WebSocketServerNode& node, unsigned int frames, float start = 0.0f) {
    test::BusBlocks input({1}, frames);
    std::iota(input[0].samples[0].begin(), input[0].samples[0].end(), start);
    return node.consume(input.bus(0));
}

TEST(WebSocketServerNodeFixedPortTest, SendsItsInputToEveryClientInOrderEveryTenthOfASecond) {
    WebSocketServerNode node;
    ListeningClient first;
    ListeningClient second;
    ASSERT_TRUE(first.journal.waitFor("open"));
    ASSERT_TRUE(second.journal.waitFor("open"));
    // A second of audio at 48 kHz, block by block at about its own pace.
    for (unsigned int block = 0; block < 100; ++block) {
        ASSERT_TRUE(consumeBlock(node, 480, static_cast<float>(block * 480)));
        // 480 frames at 48 kHz last 10 ms, so sleeping that long keeps the feed near real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 100 blocks of 480 make 48000 samples; the test waits on the second client's count, then
    // compares both clients with the ramp.
    ASSERT_TRUE(test::waitUntil([&] { return second.receivedSamples().size() == 48000; }));
    std::vector<float> expected(48000);
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(first.receivedSamples(), expected);
    EXPECT_EQ(second.receivedSamples(), expected);
    // Roughly ten messages (the machine may be loaded).
    EXPECT_GE(first.received().size(), 4u);
}

TEST(WebSocketServerNodeFixedPortTest, DropsWholeBlocksThatDoNotFitWhileStopped) {
    WebSocketServerNode node;
    ListeningClient client;
    ASSERT_TRUE(client.journal.waitFor("open"));
    // Once stopped, the client must see a second journal entry after "open".
    node.callAction("stop", {});
    // A close handshake, or (when the server's Close did not go out in time) the connection's end.
    EXPECT_TRUE(test::waitUntil([&] { return client.journal.entries().size() > 1; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(client.journal.entries());

    consumeBlock(node, 480);
    // Trace: 480 frames buffered; adding 47520 would make 48000, so the whole block is dropped,
    // not truncated. 47519 fits and makes 47999, then even one more frame is refused, so at most
    // 47999 frames are held.
    consumeBlock(node, 47520);
    EXPECT_EQ(node.getBufferedFrames(), 480u);
    consumeBlock(node, 47519);
    EXPECT_EQ(node.getBufferedFrames(), 47999u);
    consumeBlock(node, 1);
    EXPECT_EQ(node.getBufferedFrames(), 47999u);

    // Serving again, on a new server: the buffered audio is sent (no client is there yet).
    EXPECT_TRUE(node.callAction("start", {}).isSuccess());
    // After start, the buffer drains to zero even though no client is connected.
    EXPECT_TRUE(test::waitUntil([&] { return node.getBufferedFrames() == 0; }));
    ListeningClient later;
    EXPECT_TRUE(later.journal.waitFor("open"));
}

TEST(WebSocketServerNodeFixedPortTest, ListensOnTheLoopbackInterfaceUnlessGivenAHost) {
    {
        WebSocketServerNode node;
        ListeningClient elsewhere("ws://127.0.0.2:12324");
        EXPECT_TRUE(elsewhere.journal.waitFor("error:Connection refused"));
    }
    // The "host" setting chooses the bind address; listening there, it accepts the client that was
    // refused before.
    WebSocketServerNode node(TSAnyMap{{"host", TSAny("127.0.0.2")}});
    ListeningClient there("ws://127.0.0.2:12324");
    EXPECT_TRUE(there.journal.waitFor("open"));
}

// Made or started again for a network command, the node listens only where that command's
// server is reached, and refuses before anything binds; the host listens where it likes.
TEST(WebSocketServerNodeFixedPortTest, ListensBeyondLoopbackForTheHostOnlyAndWithinTheReachOfANetworkCommand) {
    {
        const NetworkCommandScope command(true, ListenerReach::ofServerAddress("127.0.0.1"));
        EXPECT_THROW(WebSocketServerNode(TSAnyMap{{"host", TSAny("0.0.0.0")}}), std::runtime_error);
    }
    // Outside any command scope, the same wildcard configuration binds and accepts a client on
    // 127.0.0.2.
    WebSocketServerNode node(TSAnyMap{{"host", TSAny("0.0.0.0")}});
    ListeningClient there("ws://127.0.0.2:12324");
    EXPECT_TRUE(there.journal.waitFor("open"));
    node.callAction("stop", {});
    {
        const NetworkCommandScope command(true, ListenerReach::ofServerAddress("127.0.0.1"));
        // A restart is checked against the reach as well and throws; the next start, outside the
        // scope, succeeds.
        EXPECT_THROW(node.callAction("start", {}), std::runtime_error);
    }
    EXPECT_TRUE(node.callAction("start", {}).isSuccess());
    ListeningClient later("ws://127.0.0.2:12324");
    EXPECT_TRUE(later.journal.waitFor("open"));
}

TEST(WebSocketServerNodeFixedPortTest, RefusesFormatsThatAreNotMono) {
    WebSocketServerNode node;
    test::CapturingLogDestination log;
    AudioBusFormat stereo{48000, 2, 480};
    AudioBusFormat mono{48000, 1, 480};
    // The stereo refusal logs the message checked below; the log destination captures only what is
    // logged after it is created.
    EXPECT_FALSE(node.setBusFormat(stereo));
    EXPECT_TRUE(node.setBusFormat(mono));
    EXPECT_TRUE(log.contains("[WebSocketServerNode] The number of channels in the bus format must be 1."));
}

TEST(WebSocketServerNodeFixedPortTest, ASineArrivesIntactAtAClientNode) {
    WebSocketServerNode server;
    WebSocketClientNode client;
    SineGeneratorNode sine(TSAnyMap{{"frequency", TSAny(440.0f)}, {"amplitude", TSAny(0.5f)}});
    AudioBusFormat format{48000, 1, 480};
    ASSERT_TRUE(sine.setBusFormat(format));

    std::vector<float> sent;
    test::BusBlocks block({1}, 480);
    const auto sendBlock = [&] {
        ASSERT_TRUE(sine.produce(block.bus(0)));
        sent.insert(sent.end(), block[0].samples[0].begin(), block[0].samples[0].end());
        server.consume(block.bus(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // The client node connects on its own time: what went out before is lost to it.
    for (int i = 0; i < 2000 && client.getBufferedFrames() == 0; ++i) {
        sendBlock();
    }
    for (int i = 0; i < 40; ++i) {
        sendBlock();
    }
    // What it plays is then an unbroken stretch of the sine, ending with its last sample.
    ASSERT_TRUE(test::waitUntil([&] { return server.getBufferedFrames() == 0; }));
    // Allows what is still in flight to reach the client after the server's buffer empties.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const unsigned int arrived = client.getBufferedFrames();
    ASSERT_GE(arrived, 40u * 480u);
    // A single block as long as everything buffered, so one process call plays all of it.
    test::BusBlocks unused({1}, arrived);
    test::BusBlocks played({1}, arrived);
    ASSERT_TRUE(client.process(unused.bus(0), played.bus(0)));
    // Exact equality: the samples cross the WebSocket round trip unchanged and, in order, match
    // the tail of what was sent.
    EXPECT_EQ(played[0].samples[0], std::vector<float>(sent.end() - arrived, sent.end()));
}

} // namespace
} // namespace tessaron
