/*
 * Drives a manual engine from a remote client over JSON-RPC. createEngine builds it from a JSON
 * configuration whose graph doubles its input through one gain node. getValue and getState read
 * the engine back, and "process" calls that carry sizes but no usable buffers are refused, either
 * by the engine's own checks or by the graph. The same engine then runs host memory through the
 * Tessaron facade, and destroyEngine removes it together with its graph. answerOf turns every
 * reply into one string, so each expectation is a plain string comparison.
 */
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

// gtest takes the environment and sets it up before any test runs; the pointer is kept only so
// that the registration happens during static initialisation.
[[maybe_unused]] const auto* const manualGraphRendererJsonRpcTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The reply's "result", or its error message prefixed with "error: ".
std::string answerOf(const std::string& reply) {
    // The reply text is parsed into a map, so "error" and "result" can be looked up by key.
    const TSAnyMap parsed(reply);
    if (parsed.hasKey("error")) {
        return "error: " + parsed.get<TSAnyMap>("error").get<std::string>("message");
    }
    // A map result is written back out as JSON; any other result is wrapped under "v", so the
    // string "rpcDesk" becomes {"v":"rpcDesk"} and a null becomes {"v":null}.
    const TSAny result = parsed.at("result");
    return result.type() == TSAnyType::Map ? TSAnyMap::mapToJson(TSAny::convert<TSAnyMap>(result))
                                           : TSAnyMap::mapToJson(TSAnyMap{{"v", result}});
}

// params is spliced in as raw text, so callers must pass a complete JSON object such as
// {"numChannels":2,...}.
std::string processCommand(TessaronJSONRPC& rpc, const std::string& params) {
    return answerOf(rpc.processCommand(R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron.rpcDesk",)"
                                       R"("actionName":"process","params":)" +
                                       params + "}}"));
}

TEST(ManualGraphRendererJsonRpc, ARemoteClientCreatesTheEngineReadsItAndDrivesBlocksWithoutBuffers) {
    // The graph names the node type "Test.Gain2", so the test node factory must be installed
    // before createEngine builds it.
    test::installTestNodeFactory();
    TessaronJSONRPC rpc;
    // in -> gain(x2) -> out
    EXPECT_EQ(answerOf(rpc.processCommand(R"({"id":1,"method":"createEngine","params":{"config":{
        "type":"Tessaron.Manual","objectID":"rpcDesk","configuration":{"title":"Remote","graph":{
            "objectID":"rpcGraph","nodes":[{"id":"rpcGain","type":"Test.Gain2"}],
            "connections":[{"sourceNode":"inputNode","destinationNode":"rpcGain"},
                           {"sourceNode":"rpcGain","destinationNode":"outputNode"}]}}}}})")),
              R"({"v":"rpcDesk"})");

    // The key is pasted into the JSON string unescaped; the keys used here contain no quotes.
    const auto getValue = [&](const char* key) {
        return answerOf(rpc.processCommand(
            std::string(R"({"id":2,"method":"getValue","params":{"objectURI":"tessaron.rpcDesk","key":")") + key +
            R"("}})"));
    };
    EXPECT_EQ(getValue("type"), R"({"v":"Tessaron.Manual"})");
    EXPECT_EQ(getValue("title"), R"({"v":"Remote"})");
    // The graph value answers the graph's object ID from the configuration, not the graph itself.
    EXPECT_EQ(getValue("graph"), R"({"v":"rpcGraph"})");
    // A manual engine gives "isRunning" no value, just as the base engine does.
    EXPECT_EQ(getValue("isRunning"), "error: Property `isRunning` does not have a value.");

    // getState is addressed by objectID instead of objectURI; its map result comes back as JSON
    // text and is parsed again.
    const TSAnyMap state(answerOf(rpc.processCommand(
        R"({"id":3,"method":"callAction","params":{"objectID":"rpcDesk","actionName":"getState"}})")));
    EXPECT_EQ(state.get<std::string>("type"), "Tessaron.Manual");
    EXPECT_EQ(state.get<std::string>("objectURI"), "tessaron.rpcDesk");
    EXPECT_FALSE(state.get<TSAnyMap>("properties").hasKey("isRunning"));

    // JSON carries no pointers: a block without buffers reaches the graph, which refuses it for
    // want of the buses its joined nodes need, and a number or null in place of a pointer is
    // refused.
    const std::string sizes = R"("numChannels":2,"numFrames":128,"sampleRate":48000)";
    // The refusal quotes the sizes given: 2 channels, 128 frames, 48000 Hz.
    EXPECT_EQ(processCommand(rpc, "{" + sizes + "}"),
              "error: The audio graph refused the block of 2 channels and 128 frames at 48000 Hz.");
    // An integer is not accepted as an address, however large it is.
    EXPECT_EQ(processCommand(rpc, "{" + sizes + R"(,"inputBuffer":140737488355328})"),
              "error: Parameter 'inputBuffer' must be a non-null buffer pointer.");
    EXPECT_EQ(processCommand(rpc, "{" + sizes + R"(,"outputBuffer":null})"),
              "error: Parameter 'outputBuffer' must be a non-null buffer pointer.");
    // Missing sizes are refused with the missing key named, before any check on the graph.
    EXPECT_EQ(processCommand(rpc, R"({"numChannels":2,"sampleRate":48000})"),
              "error: Missing 'numFrames' parameter in process action.");
    EXPECT_EQ(processCommand(rpc, R"({"numChannels":0,"numFrames":128,"sampleRate":48000})"),
              "error: Parameters 'numChannels' and 'numFrames' must be greater than 0.");

    // The host drives the same engine on its own memory through the facade.
    test::HostBlock block(test::HostLayout::Interleaved, 2, 128);
    // Both blocks get the same ramps, so after the doubling graph each output sample should be
    // exactly twice the matching sample of expected.
    block.fillRamps(1.0f);
    test::HostBlock expected(test::HostLayout::Interleaved, 2, 128);
    expected.fillRamps(1.0f);
    // The same host block is passed as input and output, so the gain is applied in place on the
    // host's memory.
    const Result<TSAny> processed = Tessaron::callAction("tessaron.rpcDesk", "process", test::blockParameters(&block, &block));
    ASSERT_TRUE(processed.isSuccess()) << processed.error().message;
    // The last frame of the second channel and an early frame of the first are checked, covering
    // both interleaved channels.
    EXPECT_EQ(block.at(1, 127), 2.0f * expected.at(1, 127));
    EXPECT_EQ(block.at(0, 5), 2.0f * expected.at(0, 5));

    // destroyEngine is an action of the root object "tessaron", takes the engine's ID under
    // "engineID", and answers null.
    EXPECT_EQ(answerOf(rpc.processCommand(R"({"id":4,"method":"callAction","params":{"objectURI":"tessaron",)"
                                          R"("actionName":"destroyEngine","params":{"engineID":"rpcDesk"}}})")),
              R"({"v":null})");
    // The graph was the engine's child, so its ID leaves the store together with the engine.
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("rpcGraph").has_value());
}

} // namespace
} // namespace tessaron
