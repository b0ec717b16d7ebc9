/*
 * Tests graph construction through AudioGraphFactory, from JSON text or a TSAnyMap, and through
 * TessaronObjectFactory. They check object IDs, parents, URIs, registration in the
 * TessaronObjectStore singleton, and the errors reported for bad input. A global environment
 * initializes the SDK before any test runs, and the suite installs the test node factory so that
 * the "Test.*" node types can be created. Error-level log output is captured with
 * CapturingLogDestination and compared message by message.
 */
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphFactory.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registering at namespace scope makes the call run during static initialization, so gtest sets
// the environment up before the first test; the variable exists only to force that call.
[[maybe_unused]] const auto* const audioGraphFactoryTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

class AudioGraphFactoryTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so that "Test.Passthrough" and "Test.Capture"
    // resolve when node configurations are parsed.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(AudioGraphFactoryTest, ParsedGraphsHaveTheEmptyIDAndStayOutOfTheStore) {
    // The store is a process-wide singleton that other tests also fill, so the check below
    // compares against this count rather than an absolute size.
    const std::size_t before = TessaronObjectStore::getInstance().getAllObjects().size();
    const std::unique_ptr<AudioGraph> graph = AudioGraphFactory::parseJSON(
        R"({"nodes": [{"id": "p", "type": "Test.Passthrough"}],
            "connections": [{"sourceNode": "inputNode", "destinationNode": "p"}]})");
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getObjectID(), "");
    EXPECT_EQ(graph->getParentObject(), nullptr);
    // The three nodes are the input node, the output node and p.
    EXPECT_EQ(graph->getNodes().size(), 3u);
    EXPECT_TRUE(graph->isInputNodeConnected());
    const auto all = TessaronObjectStore::getInstance().getAllObjects();
    // The nodes are registered, but the parsed graph itself is not.
    EXPECT_EQ(std::count(all.begin(), all.end(), graph.get()), 0);
    EXPECT_EQ(all.size(), before + 3);  // its input, output and p nodes
    // An empty object still yields a graph, so missing keys are not an error.
    EXPECT_NE(AudioGraphFactory::parseJSON(std::string("{}").c_str()), nullptr);
}

TEST_F(AudioGraphFactoryTest, BadJsonAndBadContentAnswerNull) {
    // Covers invalid syntax, "nodes" that is not an array, a top-level array instead of an object,
    // and an input count of 1000 that the graph rejects.
    for (const char* text : {"not json", R"({"nodes": "abc"})", "[1, 2]", R"({"numberOfInputs": 1000})"}) {
        // The capture is created inside the loop so each text is checked against its own messages
        // only.
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(AudioGraphFactory::parseJSON(text), nullptr) << text;
        EXPECT_TRUE(log.contains("[AudioGraphFactory] Could not parse JSON config.")) << text;
    }
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_EQ(AudioGraphFactory::parseJSON(R"({"nodes": "abc"})"), nullptr);
    // The graph's specific reason is logged first, followed by the factory's general failure
    // message.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "[AudioGraph] Could not configure audio graph: Could not cast nodes field to array.",
                                  "[AudioGraphFactory] Could not parse JSON config."}));
}

TEST_F(AudioGraphFactoryTest, WrappedConfigurationsTakeTopLevelKeysOverTheirOwn) {
    // "config" says 2 inputs, the top level says 3: the top level wins
    const auto graph = AudioGraphFactory::createGraph(
        "g", TSAnyMap{{"config", TSAny(TSAnyMap{{"numberOfInputs", TSAny(2)}})}, {"numberOfInputs", TSAny(3)}});
    ASSERT_NE(graph, nullptr);
    // The input node's output count mirrors the graph's numberOfInputs, so 3 here shows the
    // top-level value was used.
    EXPECT_EQ(graph->getInputNode().getNumberOfOutputs(), 3u);
    EXPECT_EQ(graph->getObjectID(), "g");
    // "configuration" is used before "config", which is dropped
    const auto both = AudioGraphFactory::createGraph(
        "g", TSAnyMap{{"configuration", TSAny(TSAnyMap{{"numberOfOutputs", TSAny(4)}})},
                      {"config", TSAny(TSAnyMap{{"numberOfOutputs", TSAny(5)}})}});
    EXPECT_EQ(both->getOutputNode().getNumberOfInputs(), 4u);
    // without a wrapper the whole map is the graph's
    const auto plain = AudioGraphFactory::createGraph(
        "g", TSAnyMap{{"nodes", TSAny(TSAnyVector{TSAny(TSAnyMap{{"id", TSAny("c")}, {"type", TSAny("Test.Capture")}})})}});
    EXPECT_NE(plain->getAudioNodeByID("c"), nullptr);
}

// The two error paths differ: a wrapper that is not a map is logged and answered with null, while
// bad content inside the map throws std::runtime_error out of createGraph.
TEST_F(AudioGraphFactoryTest, AWrapperThatIsNotAMapAnswersNull) {
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_EQ(AudioGraphFactory::createGraph("g", TSAnyMap{{"config", TSAny(5)}}), nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioGraphFactory] Could not cast graph config to map."});
    EXPECT_EQ(TessaronObjectFactory::createGraph(TSAnyMap{{"id", TSAny("w")}, {"configuration", TSAny("x")}}, nullptr), nullptr);
    EXPECT_THROW(AudioGraphFactory::createGraph("g", TSAnyMap{{"nodes", TSAny(1)}}), std::runtime_error);
}

// The object factory numbers ID-less graphs itself; "graph1" and "graph2" expect these to be its
// first such graphs in the run.
TEST_F(AudioGraphFactoryTest, ObjectFactoryGivesFreshGraphIDsParentsAndStoreEntries) {
    TessaronSDK& root = TessaronSDK::getInstance();
    const auto first = TessaronObjectFactory::createGraph(
        TSAnyMap{{"config", TSAny(TSAnyMap{{"numberOfInputs", TSAny(2)}})}}, &root);
    const auto second = TessaronObjectFactory::createGraph(TSAnyMap(), &root);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getObjectID(), "graph1");
    EXPECT_EQ(second->getObjectID(), "graph2");
    // URIs join the parent's URI and the object ID with dots, and node URIs extend the graph's URI
    // the same way.
    EXPECT_EQ(first->getURI(), "tessaron.graph1");
    EXPECT_EQ(first->getInputNode().getURI(), "tessaron.graph1.inputNode");
    EXPECT_EQ(first->getInputNode().getNumberOfOutputs(), 2u);
    EXPECT_EQ(TessaronObjectStore::getInstance().findObjectByURI("tessaron.graph2"), std::optional<TessaronObject*>(second.get()));
}

// "objectID" supplies the ID, and a null parent still leads to registration in the store.
TEST_F(AudioGraphFactoryTest, ObjectFactoryUsesTheGivenIDAndStoresNothingOnFailure) {
    test::CapturingLogDestination log(LogLevel::Error);
    const auto named = TessaronObjectFactory::createGraph(
        TSAnyMap{{"objectID", TSAny("main")}, {"config", TSAny(TSAnyMap())}}, nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getObjectID(), "main");
    EXPECT_EQ(TessaronObjectStore::getInstance().findObjectByID("main"), std::optional<TessaronObject*>(named.get()));
    // An empty wrapped map is valid and produces no error log.
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    // The exception escapes the object factory, and nothing is left registered under "broken".
    EXPECT_THROW(TessaronObjectFactory::createGraph(TSAnyMap{{"id", TSAny("broken")}, {"nodes", TSAny(1)}}, nullptr),
                 std::runtime_error);
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("broken").has_value());
}

// "objectID" and "id" are consumed as identity keys at the graph, node and nested-subgraph levels,
// so they raise no unknown-key error; "colour" is the only key reported.
TEST_F(AudioGraphFactoryTest, IdentityKeysAtEveryLevelAreReadNotReportedWhileUnknownKeysStillAre) {
    test::CapturingLogDestination log(LogLevel::Error);
    const auto graph = TessaronObjectFactory::createGraph(TSAnyMap::jsonToMap(R"({
        "objectID": "identified", "colour": "red",
        "nodes": [{"type": "Test.Passthrough", "objectID": "a"},
                  {"type": "Test.Passthrough", "id": "b", "config": {}},
                  {"type": "Tessaron.SubgraphProcessor", "objectID": "inner",
                   "config": {"graph": {"id": "innerGraph", "nodes": [{"type": "Test.Passthrough", "objectID": "c"}]}}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "a"},
                        {"sourceNode": "a", "destinationNode": "b"},
                        {"sourceNode": "b", "destinationNode": "outputNode"}]})"),
                                                          nullptr);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getObjectID(), "identified");
    ASSERT_NE(graph->getNodeByID("b"), nullptr);
    // Graphs and nodes inside the subgraph processor's config are registered in the store as well.
    for (const char* id : {"innerGraph", "c"}) {
        EXPECT_TRUE(TessaronObjectStore::getInstance().findObjectByID(id).has_value()) << id;
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioGraph] Unknown configuration key: colour"});
}

} // namespace
} // namespace tessaron
