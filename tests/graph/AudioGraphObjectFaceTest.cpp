/*
 * Drives an AudioGraph only through its string-named actions, each taking a TSAnyMap of
 * parameters, and checks the results in the "configuration" map that "getState" returns. Each test
 * gets a fresh graph "g" from the fixture. The Test.* node types the tests add can be created
 * because the fixture installs the test node factory once for the whole suite. errorOf turns each
 * result into the operation's own error text or "<success>", and the tests compare against that
 * text exactly.
 */
#include "tessaron/graph/AudioGraph.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest during static initialization, so it is set up before
// any test in this file runs; the pointer is kept only so that the registration happens.
[[maybe_unused]] const auto* const audioGraphObjectFaceTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::mapOf;

// Takes value() without checking success, so callers rely on "getState" succeeding on the graph
// they pass.
TSAnyMap configurationValues(AudioGraph& graph) {
    return mapOf(mapOf(graph.callAction("getState", TSAnyMap()).value()).at("configuration"));
}

class AudioGraphObjectFaceTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so every test can create the Test.* node types its
    // actions name.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
    // A new graph per test, with ID "g" and an empty configuration; that ID appears in the error
    // texts checked below.
    AudioGraph graph{"g", TSAnyMap()};
};

// A new graph already holds its input node and then its output node, in that order, and has no
// audio or data connections.
TEST_F(AudioGraphObjectFaceTest, StateOfAnEmptyGraphListsItsTwoNodes) {
    const TSAnyMap state = mapOf(graph.callAction("getState", TSAnyMap()).value());
    EXPECT_EQ(TSAny::convert<std::string>(state.at("objectType")), "graph");
    const TSAnyMap configuration = mapOf(state.at("configuration"));
    const TSAnyVector nodes = TSAny::convert<TSAnyVector>(configuration.at("nodes"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(TSAny::convert<std::string>(mapOf(nodes[0]).at("objectID")), "inputNode");
    EXPECT_EQ(TSAny::convert<std::string>(mapOf(nodes[0]).at("type")), "Tessaron.GraphInput");
    EXPECT_EQ(TSAny::convert<std::string>(mapOf(nodes[1]).at("objectID")), "outputNode");
    EXPECT_EQ(TSAny::convert<TSAnyVector>(configuration.at("connections")).size(), 0u);
    EXPECT_EQ(TSAny::convert<TSAnyVector>(configuration.at("dataConnections")).size(), 0u);
}

TEST_F(AudioGraphObjectFaceTest, ActionsEditTheGraphAndStateShowsTheResult) {
    // in -> p -> out, a.tick -> a.noParams
    EXPECT_EQ(TSAny::convert<std::string>(
                  graph.callAction("addNode", TSAnyMap{{"id", TSAny("p")}, {"type", TSAny("Test.Passthrough")}}).value()),
              "p");
    graph.callAction("addNode", TSAnyMap{{"id", TSAny("a")}, {"type", TSAny("Test.Action")}});
    EXPECT_EQ(errorOf(graph.callAction("connect", TSAnyMap{{"sourceNode", TSAny("inputNode")}, {"destinationNode", TSAny("p")}})),
              "<success>");
    EXPECT_EQ(errorOf(graph.callAction("connect", TSAnyMap{{"sourceNode", TSAny("p")},
                                                           {"destinationNode", TSAny("outputNode")},
                                                           {"destinationBusIndex", TSAny(0)}})),
              "<success>");
    // The returned ID is the only handle on this data connection: it is matched in
    // "dataConnections" below and later passed to "removeConnection".
    const std::string connectionID = TSAny::convert<std::string>(
        graph.callAction("addConnection", TSAnyMap{{"source", TSAny("a/events/tick")}, {"destination", TSAny("a/actions/noParams")}})
            .value());

    const TSAnyMap configuration = configurationValues(graph);
    // Four nodes: the built-in input and output nodes plus "p" and "a".
    EXPECT_EQ(TSAny::convert<TSAnyVector>(configuration.at("nodes")).size(), 4u);
    const TSAnyVector connections = TSAny::convert<TSAnyVector>(configuration.at("connections"));
    // Two audio connections, input to p and p to output; the second was given only a destination
    // bus, yet its source bus is still stored as an unsigned int.
    ASSERT_EQ(connections.size(), 2u);
    const TSAnyMap second = mapOf(connections[1]);
    EXPECT_EQ(TSAny::convert<std::string>(second.at("sourceNode")), "p");
    EXPECT_EQ(TSAny::convert<std::string>(second.at("destinationNode")), "outputNode");
    ASSERT_NE(second.at("sourceBusIndex").peek<unsigned int>(), nullptr);
    EXPECT_EQ(*second.at("destinationBusIndex").peek<unsigned int>(), 0u);
    const TSAnyVector data = TSAny::convert<TSAnyVector>(configuration.at("dataConnections"));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(TSAny::convert<std::string>(mapOf(data[0]).at("id")), connectionID);

    EXPECT_EQ(errorOf(graph.callAction("disconnect", TSAnyMap{{"sourceNode", TSAny("p")},
                                                              {"destinationNode", TSAny("outputNode")},
                                                              {"sourceBusIndex", TSAny(0)},
                                                              {"destinationBusIndex", TSAny(0)}})),
              "<success>");
    EXPECT_EQ(errorOf(graph.callAction("removeConnection", TSAnyMap{{"id", TSAny(connectionID)}})), "<success>");
    // the configuration value keeps the removed connection until the next state or addition
    const TSAnyMap listed = mapOf(graph.callAction("getConfiguration", TSAnyMap()).value());
    // "getConfiguration" wraps each entry in a map and keeps the list under "value", unlike the
    // plain lists in the state.
    EXPECT_EQ(TSAny::convert<TSAnyVector>(mapOf(listed.at("dataConnections")).at("value")).size(), 1u);
    EXPECT_EQ(TSAny::convert<TSAnyVector>(configurationValues(graph).at("dataConnections")).size(), 0u);
    EXPECT_EQ(errorOf(graph.callAction("removeNode", TSAnyMap{{"id", TSAny("p")}})), "<success>");
    // Removing p also takes away its remaining input connection; p's connection to the output node
    // was already disconnected, so none are left.
    EXPECT_EQ(TSAny::convert<TSAnyVector>(configurationValues(graph).at("connections")).size(), 0u);
}

// Each failing action returns the text of the operation it ran, not a generic one, and an unknown
// action name gets its own text.
TEST_F(AudioGraphObjectFaceTest, ActionErrorsAreTheOperationsOwnTexts) {
    EXPECT_EQ(errorOf(graph.callAction("removeNode", TSAnyMap{{"id", TSAny("inputNode")}})),
              "Could not remove input node from audio graph.");
    EXPECT_EQ(errorOf(graph.callAction("removeNode", TSAnyMap{{"id", TSAny("nobody")}})),
              "Could not find audio node with ID: nobody");
    EXPECT_EQ(errorOf(graph.callAction("disconnect", TSAnyMap{{"sourceNode", TSAny("inputNode")},
                                                              {"destinationNode", TSAny("nobody")},
                                                              {"sourceBusIndex", TSAny(0)},
                                                              {"destinationBusIndex", TSAny(0)}})),
              "Could not find destination node \"nobody\" in audio graph \"g\".");
    EXPECT_EQ(errorOf(graph.callAction("connect", TSAnyMap{{"sourceNode", TSAny("inputNode.x")}, {"destinationNode", TSAny("outputNode")}})),
              "Could not find source node \"inputNode.x\" in audio graph \"g\".");
    EXPECT_EQ(errorOf(graph.callAction("removeConnection", TSAnyMap{{"id", TSAny("connection999")}})),
              "Could not find connection with ID: connection999");
    EXPECT_EQ(errorOf(graph.callAction("addNode", TSAnyMap{{"type", TSAny("Test.Nope")}})),
              "Could not create node: Could not create node with type \"Test.Nope\".");
    EXPECT_EQ(errorOf(graph.callAction("nothing", TSAnyMap())), "Action `nothing` is not a valid action.");
    // connect without bus indices picks the lowest free ones
    EXPECT_EQ(errorOf(graph.callAction("connect", TSAnyMap{{"sourceNode", TSAny("inputNode")}, {"destinationNode", TSAny("outputNode")}})),
              "<success>");
    // Once the graph runs, adding a node is refused, while reading the state still succeeds.
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(errorOf(graph.callAction("addNode", TSAnyMap{{"type", TSAny("Test.Capture")}})),
              "Could not add node because the audio graph is running.");
    EXPECT_EQ(errorOf(graph.callAction("getState", TSAnyMap())), "<success>");
}

// "getActions" yields an empty map, so the graph's own editing actions are not listed; getValue
// and setValue reach the object's values, and setting "objectID" renames the graph.
TEST_F(AudioGraphObjectFaceTest, GraphActionsAreNotListedAndValuesGoToTheObject) {
    const TSAnyMap actions = mapOf(graph.callAction("getActions", TSAnyMap()).value());
    EXPECT_FALSE(actions.hasKey("addNode"));
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(TSAny::convert<std::string>(graph.getValue("objectID").value()), "g");
    EXPECT_EQ(TSAny::convert<std::string>(graph.getValue("objectType").value()), "graph");
    EXPECT_EQ(errorOf(graph.setValue("objectID", TSAny("h"))), "<success>");
    EXPECT_EQ(graph.getObjectID(), "h");
}

// One node's failing "getState" makes the whole graph's "getState" return that node's error text
// and log which node failed.
TEST_F(AudioGraphObjectFaceTest, StateFailsWhenANodesStateFails) {
    // a node whose "getState" is refused
    class SilentNode : public Node {
    public:
        SilentNode() : Node(0, 0) {}
        Result<TSAny> callAction(const std::string& name, const TSAnyMap& params) override {
            if (name == "getState") {
                return makeErrorResult<TSAny>("No state here.");
            }
            // Every action other than "getState" goes to the base Node unchanged.
            return Node::callAction(name, params);
        }
    };
    SilentNode silent;
    silent.setObjectID("silent");
    // The node lives on this test's stack, so it must be removed before the test returns.
    graph.addNode(silent, false);
    // Created after the node is added, so the log it captures comes only from the "getState" call
    // below.
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_EQ(errorOf(graph.callAction("getState", TSAnyMap())), "No state here.");
    EXPECT_TRUE(log.contains("[AudioGraph] Could not get state for node: silent"));
    graph.removeNode(silent);
}

} // namespace
} // namespace tessaron
