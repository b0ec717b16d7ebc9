/*
 * Runs a real-time engine against a live JACK server and drives it three ways: through the SDK
 * facade, by calling the renderer object directly, and by JSON-RPC command text. The first test
 * creates an engine with a passthrough graph, reads its device lists, starts it, adds the
 * jack_thru client as a secondary output, then stops, restarts and destroys it. Another builds a
 * renderer without a graph, checks each refusal's exact text, and shows that a graph too large to
 * start is refused while the earlier graph stays. The last two check the JSON-RPC round trip and
 * the client name that jack_lsp lists for the engine.
 */
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/engine/RealTimeGraphRenderer.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>

// Runs against the JACK server that the test script starts (device "system", 48 kHz): the
// renderer asks for the default host API, which finds JACK first.
namespace tessaron {
namespace {

// Registers the SDK setup with gtest before any test here runs; the pointer is kept only so the
// call happens during static initialization.
[[maybe_unused]] const auto* const realTimeGraphRendererAudioServerTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::mapOf;

// in -> out
const char* const passthroughGraph =
    R"({"objectID": "livePassthrough", "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";

// The device map named so in a list of device maps; empty when absent.
TSAnyMap deviceNamed(const TSAny& list, const std::string& name) {
    // Walks the list in order and returns the first match, so a name listed twice yields its first
    // map.
    for (const TSAny& entry : TSAny::convert<TSAnyVector>(list)) {
        const TSAnyMap device = mapOf(entry);
        if (device.get<std::string>("name") == name) {
            return device;
        }
    }
    // Callers test empty() for absence, as the polling loop below does until jack_thru's client is
    // listed.
    return TSAnyMap();
}

bool flag(const TSAnyMap& device, const char* key) { return device.get<bool>(key); }

TEST(RealTimeGraphRendererAudioServer, AHostRunsAGraphOnTheServerAndMirrorsItThroughTheFacade) {
    // jack_thru runs as a child process for the whole test and gives the server a second device to
    // mirror into; it may not be listed at once, so the test polls for it below.
    test::ChildProcess thru({"jack_thru"});
    const Result<std::string> created = Tessaron::createEngine(TSAnyMap{
        {"type", TSAny("Realtime")},
        {"objectID", TSAny("live")},
        {"configuration", TSAny(TSAnyMap{{"title", TSAny("Stage")}, {"graph", TSAny(TSAnyMap(passthroughGraph))}})}});
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    const std::string uri = "tessaron.live";
    EXPECT_EQ(TSAny::convert<std::string>(Tessaron::getValue(uri, "type").value()), "Tessaron.Realtime");
    EXPECT_EQ(TSAny::convert<std::string>(Tessaron::getValue(uri, "graph").value()), "livePassthrough");
    EXPECT_FALSE(TSAny::convert<bool>(Tessaron::getValue(uri, "isRunning").value()));

    // Before the first start the primary output is the system's default output.
    TSAnyMap system = deviceNamed(Tessaron::getValue(uri, "outputDevices").value(), "system");
    ASSERT_TRUE(system.hasKey("id"));
    EXPECT_TRUE(flag(system, "isUsedAsPrimaryOutput"));
    EXPECT_FALSE(flag(system, "isUsedAsSecondaryOutput"));
    EXPECT_FALSE(deviceNamed(Tessaron::getValue(uri, "inputDevices").value(), "system").empty());

    ASSERT_EQ(errorOf(Tessaron::callAction(uri, "start", {})), "<success>");
    EXPECT_TRUE(TSAny::convert<bool>(Tessaron::getValue(uri, "isRunning").value()));
    // The same graph text is refused, so the refusal depends only on the engine running, not on
    // the graph.
    EXPECT_EQ(errorOf(Tessaron::setValue(uri, "graph", TSAny(TSAnyMap(passthroughGraph)))),
              "Cannot set the audio graph while the engine is running.");

    TSAnyMap mirror;
    ASSERT_TRUE(test::waitUntil([&] {
        mirror = deviceNamed(Tessaron::getValue(uri, "outputDevices").value(), "jack_thru");
        return !mirror.empty();
    }));
    // Only the device's ID counts: the other fields a client sends are not trusted.
    const TSAnyMap request{{"id", mirror.at("id")}, {"outputChannels", TSAny(100000)}};
    // The request claims 100000 output channels, yet the secondary list below reports 2 for
    // jack_thru, so the engine must take the channel count from the device itself.
    const Result<TSAny> added = Tessaron::callAction(
        uri, "addSecondaryOutput", TSAnyMap{{"device", TSAny(request)}, {"numberOfChannels", TSAny(0)}});
    ASSERT_EQ(errorOf(added), "<success>");
    // The answer is the new secondary output's ID: 1 for the first one, the ID that
    // removeSecondaryOutput is given below.
    EXPECT_EQ(TSAny::convert<unsigned int>(added.value()), 1u);
    const TSAny secondaries = Tessaron::getValue(uri, "secondaryOutputs").value();
    ASSERT_EQ(TSAny::convert<TSAnyVector>(secondaries).size(), 1u);
    EXPECT_EQ(deviceNamed(secondaries, "jack_thru").get<unsigned int>("outputChannels"), 2u);
    mirror = deviceNamed(Tessaron::getValue(uri, "outputDevices").value(), "jack_thru");
    EXPECT_TRUE(flag(mirror, "isUsedAsSecondaryOutput"));
    EXPECT_FALSE(flag(mirror, "isUsedAsPrimaryOutput"));

    // getState returns the graph under "graph" and the facade's values under "properties".
    const TSAnyMap state = mapOf(Tessaron::callAction(uri, "getState", {}).value());
    EXPECT_EQ(mapOf(state.at("graph")).get<std::string>("objectID"), "livePassthrough");
    EXPECT_TRUE(mapOf(state.at("properties")).get<bool>("isRunning"));

    ASSERT_EQ(errorOf(Tessaron::callAction(uri, "stop", {})), "<success>");
    // A second stop is refused rather than ignored, so stop is not idempotent.
    EXPECT_EQ(errorOf(Tessaron::callAction(uri, "stop", {})), "Stop is called but the engine is not running");
    EXPECT_EQ(errorOf(Tessaron::callAction(uri, "removeSecondaryOutput", {{"id", TSAny(1)}})), "<success>");
    // Destroying a running engine stops its streams before the graph goes.
    ASSERT_EQ(errorOf(Tessaron::callAction(uri, "start", {})), "<success>");
    // destroyEngine takes the bare ID "live", while the calls above used the URI "tessaron.live".
    EXPECT_TRUE(Tessaron::destroyEngine("live").isSuccess());
}

TEST(RealTimeGraphRendererAudioServer, AnEngineWithoutAGraphAnswersItsRefusals) {
    // A local engine with an empty configuration, called directly rather than through the facade.
    RealTimeGraphRenderer engine("bare", {});
    struct Case {
        const char* action;
        TSAnyMap params;
        std::string answer;
    };
    // Each case pairs an action and its parameters with the exact text of its refusal; a missing
    // parameter and an unknown ID give different texts.
    for (const Case& c : std::vector<Case>{
             {"start", {}, "[RealTimeGraphRenderer] No audio graph is set."},
             {"stop", {}, "Stop is called but the engine is not running"},
             {"removeSecondaryOutput", {}, "Missing 'id' parameter in removeSecondaryOutput action."},
             {"removeSecondaryOutput", {{"id", TSAny(7)}}, "Secondary output with ID 7 not found"},
             {"addSecondaryOutput", {{"device", TSAny(TSAnyMap{{"id", TSAny(0)}})}, {"numberOfChannels", TSAny(2)}},
              "Invalid output device specified"},
             {"addSecondaryOutput", {{"numberOfChannels", TSAny(2)}},
              "Missing 'device' parameter in addSecondaryOutput action."},
         }) {
        EXPECT_EQ(errorOf(engine.callAction(c.action, c.params)), c.answer) << c.action;
    }
    // Clearing succeeds and answers true even with no secondary outputs to clear.
    EXPECT_TRUE(TSAny::convert<bool>(engine.callAction("clearSecondaryOutputs", {}).value()));
    EXPECT_EQ(errorOf(engine.getValue("graph")), "No audio graph is set.");
    // getState still answers without a graph, holding a value of type None under "graph".
    EXPECT_EQ(mapOf(engine.callAction("getState", {}).value()).at("graph").type(), TSAnyType::None);

    // A graph that cannot start (a 295 MB buffer pool) is refused and the engine keeps the one it had.
    test::installTestNodeFactory();
    ASSERT_TRUE(engine.setValue("graph", TSAny(TSAnyMap(passthroughGraph))).isSuccess());
    // The size comes from 64 channels by 192000 frames, 12,288,000 samples a buffer, across the
    // chain of five test nodes.
    const Result<void> refused = engine.setValue("graph", TSAny(TSAnyMap(R"({"maxNumberOfChannels": 64,
        "maxNumberOfFrames": 192000, "nodes": [{"id": "p1", "type": "Test.Passthrough"},
        {"id": "p2", "type": "Test.Passthrough"}, {"id": "p3", "type": "Test.Passthrough"},
        {"id": "p4", "type": "Test.Passthrough"}, {"id": "p5", "type": "Test.Passthrough"}], "connections": [
        {"sourceNode": "inputNode", "destinationNode": "p1"}, {"sourceNode": "p1", "destinationNode": "p2"},
        {"sourceNode": "p2", "destinationNode": "p3"}, {"sourceNode": "p3", "destinationNode": "p4"},
        {"sourceNode": "p4", "destinationNode": "p5"}, {"sourceNode": "p5", "destinationNode": "outputNode"}]})")));
    EXPECT_TRUE(refused.isError());
    // The earlier graph's objectID is still read back, so the failed set did not replace it.
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("graph").value()), "livePassthrough");
}

TEST(RealTimeGraphRendererAudioServer, ARemoteClientCreatesStartsAndStopsTheEngineByCommandText) {
    TessaronJSONRPC rpc;
    // Builds a JSON-RPC 2.0 request with the fixed id 1; params is raw JSON spliced into the text,
    // so every caller passes a whole object.
    const auto call = [&rpc](const std::string& method, const std::string& params) {
        return rpc.processCommand(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
    };
    // This uses the full type name "Tessaron.RealTimeGraphRenderer" instead of "Realtime", and the
    // result is the new engine's ID.
    EXPECT_EQ(TSAnyMap(call("createEngine", R"({"config":{"type":"Tessaron.RealTimeGraphRenderer","objectID":"remote",
        "configuration":{"graph":{"connections":[{"sourceNode":"inputNode","destinationNode":"outputNode"}]},
        "defaultStreamParameters":{"preferredBufferSize":256}}}})")).get<std::string>("result"), "remote");
    EXPECT_EQ(TSAnyMap(call("getValue", R"({"objectURI":"tessaron.remote","key":"type"})")).get<std::string>("result"),
              "Tessaron.RealTimeGraphRenderer");
    // Success is judged by the absence of an "error" key, since start and stop return no value
    // worth checking.
    EXPECT_FALSE(TSAnyMap(call("callAction", R"({"objectURI":"tessaron.remote","actionName":"start"})")).hasKey("error"));
    EXPECT_TRUE(TSAnyMap(call("getValue", R"({"objectURI":"tessaron.remote","key":"isRunning"})")).get<bool>("result"));
    EXPECT_FALSE(TSAnyMap(call("callAction", R"({"objectURI":"tessaron.remote","actionName":"stop"})")).hasKey("error"));
    EXPECT_FALSE(TSAnyMap(call("getValue", R"({"objectURI":"tessaron.remote","key":"isRunning"})")).get<bool>("result"));
    // The engine created over RPC is found by the facade under the same ID.
    EXPECT_TRUE(Tessaron::destroyEngine("remote").isSuccess());
}

// JACK's tools show the engine as "Tessaron-<engine ID>", characters a client name cannot carry
// replaced, with RtAudio's port names.
TEST(RealTimeGraphRendererAudioServer, TheServerShowsTheEngineUnderTheLibrarysAndTheEnginesName) {
    const Result<std::string> created = Tessaron::createEngine(TSAnyMap{
        {"type", TSAny("Realtime")},
        {"objectID", TSAny("stage:left")},
        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(passthroughGraph))}})}});
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    // jack_lsp runs while the stream is running.
    ASSERT_EQ(errorOf(Tessaron::callAction("stage:left", "start", {})), "<success>");
    const test::CommandResult ports = test::runCommand({"jack_lsp"});
    // The colon in "stage:left" becomes an underscore, giving "Tessaron-stage_left" with RtAudio's
    // "outport 0"; the full listing is printed if the check fails.
    EXPECT_NE(ports.standardOutput.find("Tessaron-stage_left:outport 0"), std::string::npos) << ports.standardOutput;
    // RtAudio's default client name must not appear, so the engine's own name replaced it.
    EXPECT_EQ(ports.standardOutput.find("RtApiJack"), std::string::npos) << ports.standardOutput;
    EXPECT_EQ(errorOf(Tessaron::callAction("stage:left", "stop", {})), "<success>");
    EXPECT_TRUE(Tessaron::destroyEngine("stage:left").isSuccess());
}

} // namespace
} // namespace tessaron
