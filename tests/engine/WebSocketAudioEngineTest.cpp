/*
 * Drives WebSocketAudioEngine over real sockets. Each test builds an engine on a system-chosen
 * port with a small JSON graph of test nodes, starts it, and talks to it through a raw WebSocket
 * client, a Node-run client or a non-reading peer. Binary messages carry raw float samples that
 * the engine runs through the graph and sends back, so each reply is checked against the sent ramp
 * times the graph's gain. Other tests cover starting and stopping, refused configuration, listen
 * failures, creation through the SDK root, and clients that read slowly or not at all.
 */
#include "tessaron/engine/WebSocketAudioEngine.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AudioMessages.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/NonReadingPeer.h"
#include "support/ServerTestSupport.h"
#include "support/TestGraphs.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"
#include "support/WsTestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest, which sets it up before the first test of this binary
// runs; the returned pointer is never read.
[[maybe_unused]] const auto* const webSocketAudioEngineTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::hasConnectedClients;
using test::isRunning;
using test::mapOf;
using test::portOf;
using test::readBinaryMessage;
using test::samplesOf;
using test::sendAudio;

// in -> p -> out
const char* const wsPassthroughGraph = R"({"objectID": "wsPassthrough",
    "nodes": [{"id": "p", "type": "Test.Passthrough"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "p"},
                    {"sourceNode": "p", "destinationNode": "outputNode"}]})";
// in -> gain(x2) -> out, in blocks of at most 64 frames
const char* const smallBlockDoublerGraph = R"({"objectID": "wsDoubler", "maxNumberOfFrames": 64,
    "nodes": [{"id": "gain", "type": "Test.Gain2"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                    {"sourceNode": "gain", "destinationNode": "outputNode"}]})";
// in -> capture; the output node is fed by nothing
const char* const wsSinkOnlyGraph = R"({"objectID": "wsSinkOnly", "nodes": [{"id": "capture", "type": "Test.Capture"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "capture"}]})";

// Each sample is (i + 1) / count times scale, so none is zero and a dropped or shifted sample
// shows: ramp(4) is 0.25, 0.5, 0.75, 1.0, and ramp(4, 2.0f), the doubler's expected reply, is 0.5,
// 1.0, 1.5, 2.0.
std::vector<float> ramp(std::size_t count, float scale = 1.0f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = scale * (static_cast<float>(i) + 1.0f) / static_cast<float>(count);
    }
    return samples;
}

// On a port the system chooses.
std::unique_ptr<WebSocketAudioEngine> engineWith(const char* graphJson) {
    // Port 0 lets the system pick a free port, which portOf reads back after start; with a null
    // graphJson the engine is built without a graph.
    TSAnyMap configuration{{"port", TSAny(0)}};
    if (graphJson != nullptr) {
        configuration.set("graph", TSAny(TSAnyMap(graphJson)));
    }
    return std::make_unique<WebSocketAudioEngine>("wsEngine", configuration);
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions that return
// void; a failed start still returns the engine.
std::unique_ptr<WebSocketAudioEngine> startedEngineWith(const char* graphJson) {
    auto engine = engineWith(graphJson);
    const Result<TSAny> started = engine->callAction("start", {});
    EXPECT_TRUE(started.isSuccess()) << errorOf(started);
    return engine;
}

// Looks the graph up by the objectID in its JSON, such as wsPassthrough, so that its running state
// can be checked apart from the engine's; a dynamic_cast to a reference throws std::bad_cast if
// the object is not an AudioGraph.
AudioGraph& graphNamed(const std::string& id) {
    return dynamic_cast<AudioGraph&>(**TessaronObjectStore::getInstance().findObjectByID(id));
}


class WebSocketAudioEngineTest : public ::testing::Test {
protected:
    // The Test.* node types must be registered before any engine parses a graph that names them,
    // so this runs once before the suite's first test.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(WebSocketAudioEngineTest, EachBinaryMessageComesBackThroughTheGraph) {
    struct Case {
        const char* graph;
        std::size_t samples;
        float factor;  // 0: the output node is unconnected, so the reply is silent
    };
    const Case cases[] = {
        {wsPassthroughGraph, 2, 1.0f},     {wsPassthroughGraph, 4800, 1.0f},
        {wsSinkOnlyGraph, 2, 0.0f},        {wsSinkOnlyGraph, 480, 0.0f},
        {smallBlockDoublerGraph, 64, 2.0f},
        // Longer than the graph's blocks: three blocks of 64, 64 and 22 frames.
        {smallBlockDoublerGraph, 150, 2.0f},
    };
    // A fresh engine and client for each row, so no state carries over from one row to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.graph).substr(0, 30) + " " + std::to_string(c.samples));
        auto engine = startedEngineWith(c.graph);
        auto client = test::openRawWebSocket(portOf(*engine));
        ASSERT_TRUE(sendAudio(*client, ramp(c.samples)));
        const std::optional<std::string> reply = readBinaryMessage(*client);
        ASSERT_TRUE(reply.has_value());
        // A factor of 0 makes the expected reply all zeros of the same length: the reply keeps the
        // message's sample count even when nothing feeds the output node.
        EXPECT_EQ(samplesOf(*reply), ramp(c.samples, c.factor));
    }
}

TEST_F(WebSocketAudioEngineTest, AMessageLongerThanTheGraphsBlocksRunsInBlocksAtTheEnginesSampleRate) {
    auto engine = engineWith(smallBlockDoublerGraph);
    // Set before start, because a running engine refuses a new sample rate.
    ASSERT_TRUE(engine->setValue("sampleRate", TSAny(48000)).isSuccess());
    EXPECT_EQ(TSAny::convert<unsigned int>(engine->getValue("sampleRate").value()), 48000u);
    ASSERT_TRUE(engine->callAction("start", {}).isSuccess());
    auto client = test::openRawWebSocket(portOf(*engine));
    ASSERT_TRUE(sendAudio(*client, ramp(150)));
    ASSERT_EQ(samplesOf(readBinaryMessage(*client).value_or("")), ramp(150, 2.0f));

    auto& gain = test::nodeNamed<test::ScalingTestNode>("gain");
    // 150 frames through a graph of at most 64 frames per block make blocks of 64, 64 and 150 -
    // 128 = 22, so the gain node ran three times and last saw 22 frames.
    EXPECT_EQ(gain.counters.blocks.load(), 3u);
    ASSERT_NE(gain.lastInputBuffer, nullptr);
    // The buffers of each block carry the engine's rate, 48000, set above.
    EXPECT_EQ(gain.lastInputBuffer->getSampleRate(), 48000u);
    EXPECT_EQ(gain.lastOutputBuffer->getSampleRate(), 48000u);
    EXPECT_EQ(gain.lastInputBuffer->getNumberOfFrames(), 22u);
}

// A real client (the npm package ws) through a passthrough graph.
TEST_F(WebSocketAudioEngineTest, AClientWeDidNotWriteGetsItsSamplesBack) {
    TESSARON_REQUIRE_NODE();
    auto engine = startedEngineWith(wsPassthroughGraph);
    // A client from outside this code base, so the engine's framing is checked by an independent
    // implementation; it reports what happens as events named open, message and close.
    test::WsTestClient client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(portOf(*engine)) + "/");
    ASSERT_EQ(client.nextEvent()["event"], "open");
    const std::string payload = test::audioPayload(ramp(480));
    client.sendBinary(std::vector<std::uint8_t>(payload.begin(), payload.end()));
    const nlohmann::json reply = client.nextEventOf("message");
    EXPECT_EQ(reply["isText"], false);
    // The passthrough returns the bytes unchanged, so the reply's Base64 equals that of the
    // payload sent.
    EXPECT_EQ(reply["data"], Base64::encodeString(payload));
}

// Opcodes follow RFC 6455 with the FIN bit set: 0x82 is a binary frame, 0x81 text, 0x88 close and
// 0x8A pong; client frames must be masked, server frames are not.
TEST_F(WebSocketAudioEngineTest, EmptyOddLengthAndTextMessagesKeepTheConnection) {
    test::CapturingLogDestination log;
    auto engine = startedEngineWith(wsPassthroughGraph);
    auto client = test::openRawWebSocket(portOf(*engine));

    // Empty: an empty reply.
    ASSERT_TRUE(client->send(test::maskedFrame(0x82, "")));
    // A zero-length binary message still gets a reply, also empty, even though the engine logs it
    // as invalid.
    EXPECT_EQ(readBinaryMessage(*client), std::optional<std::string>(""));
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] Empty or invalid audio buffer received"));

    // Six bytes and a text: no reply, no processing; the next message is answered first.
    auto& passthrough = test::nodeNamed<test::ScalingTestNode>("p");
    // Counted before, so the check below proves that the six-byte and text messages reached no
    // node.
    const unsigned int blocksBefore = passthrough.counters.blocks.load();
    // Six bytes is not a whole number of 4-byte floats, so the engine logs the message and sends
    // no reply.
    ASSERT_TRUE(client->send(test::maskedFrame(0x82, std::string("\x00\x00\x80\x3F\x00\x00", 6))));
    ASSERT_TRUE(client->send(test::maskedFrame(0x81, "1.0")));
    ASSERT_TRUE(sendAudio(*client, {0.25f, -0.5f}));
    // The first reply read belongs to this message, which shows that neither earlier message
    // produced a reply.
    EXPECT_EQ(samplesOf(readBinaryMessage(*client).value_or("")), (std::vector<float>{0.25f, -0.5f}));
    EXPECT_EQ(passthrough.counters.blocks.load(), blocksBefore + 1);
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] Payload size is not a multiple of float size (4 bytes)."));
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] Text messages are not processed"));
}

TEST_F(WebSocketAudioEngineTest, AnUnmaskedFrameFailsTheConnection) {
    auto engine = startedEngineWith(wsPassthroughGraph);
    auto client = test::openRawWebSocket(portOf(*engine));
    // RFC 6455 requires every client frame to be masked, so the server fails the connection
    // instead of reading the payload.
    ASSERT_TRUE(client->send(test::unmaskedFrame(0x82, std::string("\x00\x00\x80\x3F", 4))));
    EXPECT_EQ(test::readServerFrame(*client), test::unmaskedFrame(0x88, "\x03\xEA"));  // 1002
    EXPECT_TRUE(client->waitForClose());
}

// Counted from each opening handshake until that connection ends, by its close or by an error.
TEST_F(WebSocketAudioEngineTest, HasConnectedClientsFollowsTheConnectionsAndIsRunningTheServer) {
    TESSARON_REQUIRE_NODE();
    auto engine = engineWith(wsPassthroughGraph);
    EXPECT_FALSE(isRunning(*engine));
    ASSERT_TRUE(engine->callAction("start", {}).isSuccess());
    EXPECT_TRUE(isRunning(*engine));
    EXPECT_FALSE(hasConnectedClients(*engine));
    const std::string url = "ws://127.0.0.1:" + std::to_string(portOf(*engine)) + "/";
    // Polled with waitUntil, because the engine's count may lag the open event the client already
    // saw.
    const auto connected = [&engine] { return hasConnectedClients(*engine); };
    const auto disconnected = [&engine] { return !hasConnectedClients(*engine); };

    {
        test::WsTestClient closing(*test::findNode(), url);
        ASSERT_EQ(closing.nextEvent()["event"], "open");
        EXPECT_TRUE(test::waitUntil(connected));
        test::WsTestClient vanishing(*test::findNode(), url);
        ASSERT_EQ(vanishing.nextEvent()["event"], "open");
        closing.close();
        ASSERT_EQ(closing.nextEventOf("close")["event"], "close");
        // Checked at once, not awaited: the vanishing client is still open, so one close must not
        // bring the count to zero.
        EXPECT_TRUE(connected());  // one left
        // Gone without a close handshake: the server sees the connection end as an error.
        vanishing.terminate();
        EXPECT_TRUE(test::waitUntil(disconnected));
    }

    // A client still connected at "stop" is counted no more.
    auto raw = test::openRawWebSocket(portOf(*engine));
    EXPECT_TRUE(test::waitUntil(connected));
    EXPECT_TRUE(engine->callAction("stop", {}).isSuccess());
    EXPECT_FALSE(isRunning(*engine));
    EXPECT_FALSE(hasConnectedClients(*engine));
    // stop ends the graph as well as the server.
    EXPECT_FALSE(graphNamed("wsPassthrough").isRunning());
    // Told that the server goes away before its connection ends.
    EXPECT_EQ(test::readServerFrame(*raw), test::unmaskedFrame(0x88, "\x03\xE9"));  // 1001
    EXPECT_TRUE(raw->waitForClose());

    // Started again: a new server, and stop on a stopped engine changes nothing.
    ASSERT_TRUE(engine->callAction("start", {}).isSuccess());
    auto again = test::openRawWebSocket(portOf(*engine));
    ASSERT_TRUE(sendAudio(*again, {0.5f}));
    EXPECT_EQ(samplesOf(readBinaryMessage(*again).value_or("")), std::vector<float>{0.5f});
    EXPECT_TRUE(engine->callAction("stop", {}).isSuccess());
    EXPECT_TRUE(engine->callAction("stop", {}).isSuccess());
    EXPECT_FALSE(isRunning(*engine));
}

TEST_F(WebSocketAudioEngineTest, StartNeedsAGraphAndASecondStartLeavesTheRunningServerAlone) {
    auto bare = engineWith(nullptr);
    // Without a graph, start fails before any server exists, so the engine does not run.
    EXPECT_EQ(errorOf(bare->callAction("start", {})), "Audio graph is not set.");
    EXPECT_FALSE(isRunning(*bare));
    const TSAnyMap bareState = mapOf(bare->callAction("getState", {}).value());
    ASSERT_TRUE(bareState.hasKey("graph"));
    // getState still lists the graph key, with a value of type None.
    EXPECT_EQ(bareState.getAny("graph").type(), TSAnyType::None);
    // stop on an engine that never started succeeds.
    EXPECT_TRUE(bare->callAction("stop", {}).isSuccess());
    // Destroyed before the next engine, which is created with the same objectID, wsEngine.
    bare.reset();

    auto engine = startedEngineWith(wsPassthroughGraph);
    const int port = portOf(*engine);
    // The second start fails but leaves the first server serving on its port, as checked below.
    EXPECT_EQ(errorOf(engine->callAction("start", {})), "Could not start audio graph because it is already running.");
    // What the running io thread uses cannot change under it.
    EXPECT_EQ(errorOf(engine->setValue("graph", TSAny(TSAnyMap(wsSinkOnlyGraph)))),
              "Cannot set the audio graph while the engine is running.");
    EXPECT_EQ(errorOf(engine->setValue("sampleRate", TSAny(48000))),
              "Cannot set the sample rate while the engine is running.");
    EXPECT_EQ(portOf(*engine), port);
    auto client = test::openRawWebSocket(port);
    ASSERT_TRUE(sendAudio(*client, {1.0f}));
    EXPECT_EQ(samplesOf(readBinaryMessage(*client).value_or("")), std::vector<float>{1.0f});

    const TSAnyMap state = mapOf(engine->callAction("getState", {}).value());
    EXPECT_EQ(mapOf(state.getAny("graph")).get<std::string>("objectID"), "wsPassthrough");
    // getState holds the graph's own state under graph and lists hasConnectedClients among its
    // properties.
    EXPECT_TRUE(state.get<TSAnyMap>("properties").hasKey("hasConnectedClients"));
}

TEST_F(WebSocketAudioEngineTest, AGraphThatCannotStartIsRefusedAndAnEmptyOneLeavesNone) {
    // The constructor throws for a graph that cannot start, while setValue on an existing engine
    // reports the failure through its Result.
    EXPECT_THROW(WebSocketAudioEngine("refused", {{"graph", TSAny(test::graphThatCannotStart())}}),
                 Engine::ConfigurationError);
    auto engine = engineWith(nullptr);
    EXPECT_EQ(errorOf(engine->setValue("graph", TSAny(test::graphThatCannotStart()))),
              test::graphThatCannotStartFailure);
    ASSERT_TRUE(engine->setValue("graph", TSAny(TSAnyMap(wsPassthroughGraph))).isSuccess());
    // Tried, but run only from "start".
    EXPECT_FALSE(graphNamed("wsPassthrough").isRunning());
    // Ports run from 0 to 65535, where 0 lets the system choose; 65536 is refused.
    EXPECT_EQ(errorOf(engine->setValue("port", TSAny(65536))), "Port must be between 0 and 65535.");
}

// The bind host and port apply at "start"; when the server cannot listen, the graph stops again
// and "start" answers why.
TEST_F(WebSocketAudioEngineTest, AStartThatCannotListenStopsTheGraphAgain) {
    test::CapturingLogDestination log;
    // Holds a port, so the engine's start finds it taken.
    websocket::WebSocketServer occupant(test::loopbackServerOptions());
    auto engine = engineWith(wsPassthroughGraph);
    EXPECT_EQ(TSAny::convert<std::string>(engine->getValue("host").value()), "127.0.0.1");
    ASSERT_TRUE(engine->setValue("port", TSAny(occupant.getPort())).isSuccess());

    const std::string failure = errorOf(engine->callAction("start", {}));
    // rfind at position 0 tests only that the message starts with this prefix; the system's reason
    // after it varies.
    EXPECT_EQ(failure.rfind("Could not listen on 127.0.0.1 port " + std::to_string(occupant.getPort()) + ": ", 0), 0u)
        << failure;
    EXPECT_FALSE(isRunning(*engine));
    EXPECT_FALSE(graphNamed("wsPassthrough").isRunning());
    // The same text is logged with the engine's prefix.
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] " + failure));

    // An address of no interface here (TEST-NET-1).
    ASSERT_TRUE(engine->setValue("host", TSAny("192.0.2.1")).isSuccess());
    ASSERT_TRUE(engine->setValue("port", TSAny(0)).isSuccess());
    EXPECT_EQ(errorOf(engine->callAction("start", {})).rfind("Could not listen on 192.0.2.1 port 0: ", 0), 0u);
    EXPECT_FALSE(graphNamed("wsPassthrough").isRunning());

    ASSERT_TRUE(engine->setValue("host", TSAny("127.0.0.1")).isSuccess());
    // After two failed starts a usable host makes start work again, and port 0 now yields a real
    // port.
    ASSERT_TRUE(engine->callAction("start", {}).isSuccess());
    EXPECT_NE(portOf(*engine), 0);
    auto client = test::openRawWebSocket(portOf(*engine));
    ASSERT_TRUE(sendAudio(*client, {0.125f}));
    EXPECT_EQ(samplesOf(readBinaryMessage(*client).value_or("")), std::vector<float>{0.125f});
}

TEST_F(WebSocketAudioEngineTest, TheRootCreatesItByTypeAndDestroyingItClosesTheConnections) {
    TessaronSDK& root = TessaronSDK::getInstance();
    const Result<std::string> created = root.createEngine(
        {{"type", TSAny("WebSocket")},
         {"objectID", TSAny("served")},
         {"configuration", TSAny(TSAnyMap{{"port", TSAny(0)}, {"graph", TSAny(TSAnyMap(wsPassthroughGraph))}})}});
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    auto& engine = dynamic_cast<WebSocketAudioEngine&>(**TessaronObjectStore::getInstance().findObjectByID("served"));
    // The type WebSocket given to the root becomes the engine's type value Tessaron.WebSocket.
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("type").value()), "Tessaron.WebSocket");
    // The configuration gives no sampleRate, and the engine reports 16000.
    EXPECT_EQ(TSAny::convert<unsigned int>(engine.getValue("sampleRate").value()), 16000u);
    ASSERT_TRUE(engine.callAction("start", {}).isSuccess());
    auto client = test::openRawWebSocket(portOf(engine));
    // Destroying a running engine closes its open connections, and its graph leaves the object
    // store.
    ASSERT_TRUE(root.destroyEngine("served").isSuccess());
    EXPECT_TRUE(client->waitForClose());
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("wsPassthrough").has_value());
}

// A client that sends blocks far ahead of reading their replies: the engine takes no further
// block from it while the replies fill its queue, so its sending stalls, and once it reads, every
// block comes back, in order, on the same connection.
TEST_F(WebSocketAudioEngineTest, AClientThatSendsAheadOfItsReadingIsPausedAndGetsEveryReply) {
    using namespace std::chrono_literals;
    auto engine = startedEngineWith(wsPassthroughGraph);
    auto client = test::openRawWebSocket(portOf(*engine));
    // 19 MB of replies, more than twice what once reset the connection.
    constexpr std::size_t blocks = 1000;
    constexpr std::size_t samplesPerBlock = 4800;
    const std::vector<std::uint8_t> pong = test::maskedFrame(0x8A, "");
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        for (std::size_t i = 0; i < blocks; ++i) {
            // With an unsolicited Pong each, which keeps the heartbeat content: the reader may not
            // send while this thread does.
            std::vector<std::uint8_t> frames =
                test::maskedFrame(0x82, test::audioPayload(std::vector<float>(samplesPerBlock, static_cast<float>(i))));
            frames.insert(frames.end(), pong.begin(), pong.end());
            if (!client->send(frames)) {
                return;
            }
            ++sent;
        }
    });
    // After 300 ms with nothing read, the sender must still be short of all the blocks, which
    // shows that its sending stalled.
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(sent.load(), blocks);
    // Reading lets the engine take further blocks, so the sender can finish and be joined
    // afterwards.
    const test::PacedReading reading = test::readMessagesAtRate(*client, blocks, 1e9, 30s, false);
    sender.join();
    // Pausing a client must not end its connection.
    EXPECT_FALSE(reading.ended);
    ASSERT_EQ(reading.messages.size(), blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::vector<float> samples = samplesOf(reading.messages[i]);
        ASSERT_EQ(samples.size(), samplesPerBlock);
        // ASSERT stops at the first wrong reply instead of reporting up to 1000.
        ASSERT_EQ(samples.front(), static_cast<float>(i));
    }
}

// A client that sends blocks (with an unsolicited Pong each, which keeps the heartbeat content)
// and never reads the replies: the engine stops reading it, so the process grows no more than for
// a client that sends the same and reads, and the heartbeat ends the connection once its Pongs go
// unread while it takes nothing, while the reading client is still served.
TEST_F(WebSocketAudioEngineTest, AClientThatDoesNotReadItsBlocksIsReadNoFurtherAndClosed) {
    using namespace std::chrono_literals;
    auto engine = startedEngineWith(wsPassthroughGraph);
    const std::vector<std::uint8_t> pongFrame = test::maskedFrame(0x8A, "");
    const std::string pong(pongFrame.begin(), pongFrame.end());
    const std::vector<float> block = ramp(480);
    // The block's raw float bytes form the binary frame's payload.
    const std::string blockBytes(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(float));
    const std::vector<std::uint8_t> blockFrame = test::maskedFrame(0x82, blockBytes);
    std::string burst;
    // Repeats block and Pong frames until the burst holds at least 64 KiB, with a Pong after each
    // block.
    while (burst.size() < 65536) {
        burst += std::string(blockFrame.begin(), blockFrame.end()) + pong;
    }
    const test::NonReadingOutcome outcome = test::compareNonReadingPeer(portOf(*engine), burst, 2s, 40s);
    // The non-reader may grow at most 64 MiB more than the reader, whose growth counts as 0 when
    // negative: a reader growth of 5 gives a bound of 69.
    EXPECT_LT(outcome.nonReaderGrowthMiB, std::max(outcome.readerGrowthMiB, 0.0) + 64.0) << outcome.readerGrowthMiB;
    EXPECT_TRUE(outcome.nonReaderEnded);
    EXPECT_TRUE(outcome.readerOpen);
}

} // namespace
} // namespace tessaron
