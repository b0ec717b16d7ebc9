/*
 * Tests the WebSocket client node against a WebSocket server running in the same process on
 * loopback. The fixture starts the server, records its sessions in a journal, builds one node
 * pointed at the server's port and waits until the session opens, so every test begins connected.
 * Tests send samples as broadcast messages of float bytes and poll the node's buffered frame count
 * until it reaches an exact value. They then pull blocks through process and compare the output by
 * value. Other tests cover format negotiation, destruction while messages keep arriving, and the
 * node's type record and default configuration.
 */
#include "support/CallbackJournal.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/ServerTestSupport.h"
#include "support/ValueInspection.h"

#include "tessaron/net/AudioPayload.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/nodes/network/WebSocketClientNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// Registering the SDK environment at static initialization makes googletest set it up before any
// test runs; the pointer is kept only so that the call happens.
[[maybe_unused]] const auto* const webSocketClientNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Consecutive values from start, e.g. ramp(4) is {0, 1, 2, 3} and ramp(440, 1001) runs 1001 to
// 1440, so a lost, repeated or reordered sample shows up by its value.
std::vector<float> ramp(std::size_t count, float start = 0.0f) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), start);
    return samples;
}

// A server on a port of the system's choice and a client node connected to it.
class WebSocketClientNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<websocket::WebSocketServer>(test::loopbackServerOptions());
        test::recordSessions(*server, journal, false);
        server->start();
        node = std::make_unique<WebSocketClientNode>(
            TSAnyMap{{"url", TSAny("ws://127.0.0.1:" + std::to_string(server->getPort()))}});
        // Waits for the server to record the client's session at "/" before any test broadcasts to
        // it.
        ASSERT_TRUE(journal.waitFor("open:/"));
    }

    // The false flag sends the bytes as a binary message; passing true, as the second test does,
    // sends text.
    void sendSamples(const std::vector<float>& samples) { server->broadcast(floatsToBytes(samples), false); }

    // Waits for equality, not at least, so buffering more frames than expected also fails the
    // wait.
    bool waitForBufferedFrames(unsigned int frames) {
        return test::waitUntil([&] { return node->getBufferedFrames() == frames; });
    }

    // One block through the node: its output, or nothing when it was silent.
    std::vector<float> playBlock(unsigned int frames) {
        test::BusBlocks input({1}, frames);
        test::BusBlocks output({1}, frames);
        // Prefilled with 7 so a sample the node leaves unwritten shows as 7 rather than passing
        // for silence.
        output.fillConstant(7.0f);
        EXPECT_TRUE(node->process(input.bus(0), output.bus(0)));
        return output[0].samples[0];
    }

    test::CallbackJournal journal;
    std::unique_ptr<websocket::WebSocketServer> server;
    std::unique_ptr<WebSocketClientNode> node;
};

TEST_F(WebSocketClientNodeTest, PlaysWholeBlocksOfWhatArrivedAndSilenceUntilABlockIsComplete) {
    const std::vector<float> samples = ramp(1000, 1.0f);
    sendSamples(samples);
    // Trace: 1000 frames arrive; two blocks take 960, the third finds only 40 and plays zeros
    // without consuming them. Adding 440 makes 480, and the next block is 961 to 1000 followed by
    // 1001 to 1440.
    ASSERT_TRUE(waitForBufferedFrames(1000));
    EXPECT_EQ(playBlock(480), std::vector<float>(samples.begin(), samples.begin() + 480));
    EXPECT_EQ(playBlock(480), std::vector<float>(samples.begin() + 480, samples.begin() + 960));
    EXPECT_EQ(playBlock(480), std::vector<float>(480, 0.0f));
    EXPECT_EQ(node->getBufferedFrames(), 40u);

    sendSamples(ramp(440, 1001.0f));
    ASSERT_TRUE(waitForBufferedFrames(480));
    EXPECT_EQ(playBlock(480), ramp(480, 961.0f));
}

// Sends an empty binary message, a four-byte text message that would decode as one float if read
// as binary, and six bytes that make no whole number of floats.
TEST_F(WebSocketClientNodeTest, DropsWhatDoesNotFitIgnoresTextAndSurvivesAMalformedMessage) {
    server->broadcast({}, false);
    server->broadcast({'1', '2', '3', '4'}, true);
    // Not a whole number of floats: this message is dropped, later ones still arrive.
    server->broadcast({1, 2, 3, 4, 5, 6}, false);
    sendSamples(ramp(50000));
    // 50000 frames exceed the ring, which fills to ringFrames; the first block then starts at 0,
    // so the earliest frames are kept and the overflow is lost from the end.
    ASSERT_TRUE(waitForBufferedFrames(WebSocketClientNode::ringFrames));
    EXPECT_EQ(playBlock(4), ramp(4));
}

TEST_F(WebSocketClientNodeTest, AcceptsOnlyMonoFormats) {
    using test::NegotiationCase;
    const AudioBusFormat mono{48000, 1, 480};
    const AudioBusFormat stereo{48000, 2, 480};
    // Each case gets a fresh node on the fixture's server, since negotiation changes a node's
    // state.
    const auto makeNode = [this] {
        return std::unique_ptr<AudioProcessorNode>(new WebSocketClientNode(
            TSAnyMap{{"url", TSAny("ws://127.0.0.1:" + std::to_string(server->getPort()))}}));
    };
    for (const NegotiationCase& negotiation : {
             NegotiationCase{"mono input copied to the output", makeNode, {mono}, {AudioBusFormat{}}, true, {mono}, {mono}},
             NegotiationCase{"stereo input", makeNode, {stereo}, {AudioBusFormat{}}, false, {}, {}},
             NegotiationCase{"stereo output", makeNode, {AudioBusFormat{}}, {stereo}, false, {}, {}},
         }) {
        test::expectNegotiation(negotiation);
    }
}

TEST_F(WebSocketClientNodeTest, IsDestroyedSafelyWhileMessagesArrive) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending) {
            sendSamples(ramp(4800));
        }
    });
    // Waits until a message has been buffered so the reset happens while the node is actively
    // receiving; the sender keeps broadcasting until after the node is gone.
    ASSERT_TRUE(test::waitUntil([&] { return node->getBufferedFrames() > 0; }));
    node.reset();
    sending = false;
    sender.join();
}

TEST(WebSocketClientNodeRecordTest, DescribesItsUrl) {
    const NodeTypeInfo info = WebSocketClientNode::getNodeTypeInfo();
    EXPECT_EQ(info.type, "WebSocketClient");
    EXPECT_EQ(info.displayName, "WebSocket Client");
    EXPECT_EQ(info.categories, std::vector<std::string>{"RTC"});

    // With no configuration the node reports port 12324, the fixed port the server node's tests
    // use.
    WebSocketClientNode node;
    // getConfiguration returns a map from parameter name to a map holding its value, type and
    // description.
    const TSAnyMap url = test::mapOf(test::mapOf(node.callAction("getConfiguration", {}).value()).getAny("url"));
    EXPECT_EQ(url.get<std::string>("value"), "ws://localhost:12324");
    EXPECT_EQ(url.get<std::string>("type"), "string");
    EXPECT_EQ(url.get<std::string>("description"), "The WebSocket server URL.");
}

} // namespace
} // namespace tessaron
