/*
 * Checks how AudioGraph is built and edited: construction from a configuration map (bus counts,
 * nodes, connections, data connections, size bounds and their exact refusals), the rules connect
 * and disconnect enforce, and what adding and removing nodes does to ownership and to the global
 * object store. A refused construction is read through constructionError, which turns the thrown
 * std::runtime_error into its message, while direct calls are read through errorOf. The fixture's
 * static helpers only build configuration maps and look IDs up in the store, so each test makes
 * its own graphs.
 */
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registered during static initialization so the SDK is set up before any test runs; googletest
// owns the environment object.
[[maybe_unused]] const auto* const audioGraphStructureTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;

class AudioGraphStructureTest : public ::testing::Test {
protected:
    // Installs the "Test.*" node types once for the suite, before any configuration names them.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    // The map serves both as an addNode argument and as an element of a configuration's "nodes"
    // array.
    static TSAnyMap node(const std::string& id, const std::string& type) {
        return TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(type)}};
    }
    // No bus indices are given, so the graph chooses them.
    static TSAnyMap link(const std::string& source, const std::string& destination) {
        return TSAnyMap{{"sourceNode", TSAny(source)}, {"destinationNode", TSAny(destination)}};
    }
    // Looks the ID up in the process-wide object store, where the tests see whether a node is
    // still registered after removal, failure or destruction.
    static bool inStore(const std::string& id) {
        return TessaronObjectStore::getInstance().findObjectByID(id).has_value();
    }
};

// Constructs the graph and answers the message of the runtime error it throws ("" when none).
std::string constructionError(const TSAnyMap& configuration) {
    // Only std::runtime_error is caught; std::invalid_argument derives from std::logic_error, so
    // it leaves this function and a test can expect it with EXPECT_THROW.
    try {
        AudioGraph graph("g", configuration);
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST_F(AudioGraphStructureTest, DefaultGraphHoldsOnlyItsOwnInputAndOutputNodes) {
    AudioGraph graph;
    // The graph's own nodes are its only members, input first, each with one bus, the graph as
    // parent and the fixed IDs "inputNode" and "outputNode".
    ASSERT_EQ(graph.getNodes().size(), 2u);
    EXPECT_EQ(graph.getNodes()[0], &graph.getInputNode());
    EXPECT_EQ(graph.getNodes()[1], &graph.getOutputNode());
    EXPECT_EQ(graph.getInputNode().getObjectID(), "inputNode");
    EXPECT_EQ(graph.getOutputNode().getObjectID(), "outputNode");
    EXPECT_EQ(graph.getInputNode().getParentObject(), &graph);
    EXPECT_EQ(graph.getInputNode().getNumberOfOutputs(), 1u);
    EXPECT_EQ(graph.getOutputNode().getNumberOfInputs(), 1u);
    EXPECT_EQ(graph.getInputNode().getType(), "Tessaron.GraphInput");
    EXPECT_EQ(graph.getOutputNode().getObjectSubtype(), std::optional<std::string>("Tessaron.GraphOutput"));
    EXPECT_EQ(graph.getObjectType(), "graph");
    EXPECT_FALSE(graph.isRunning());
    EXPECT_FALSE(graph.isInputNodeConnected());
    EXPECT_FALSE(graph.isOutputNodeConnected());
}

TEST_F(AudioGraphStructureTest, ConfigurationSetsBusCountsAndLogsOnlyUnknownKeys) {
    test::CapturingLogDestination log(LogLevel::Error);
    AudioGraph graph("g", TSAnyMap{{"numberOfInputs", TSAny(3)},
                                   {"numberOfOutputs", TSAny(0)},
                                   {"objectID", TSAny("x")},
                                   {"id", TSAny("y")},
                                   {"colour", TSAny("red")},
                                   {"nodes", TSAny(TSAnyVector())},
                                   {"connections", TSAny(TSAnyVector())},
                                   {"dataConnections", TSAny(TSAnyVector())}});
    // numberOfInputs sets how many buses the input node feeds out of, numberOfOutputs how many the
    // output node takes in; zero is allowed.
    EXPECT_EQ(graph.getInputNode().getNumberOfOutputs(), 3u);
    EXPECT_EQ(graph.getOutputNode().getNumberOfInputs(), 0u);
    // "objectID" and "id" are the graph's ID, which the object factory reads
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioGraph] Unknown configuration key: colour"});
}

TEST_F(AudioGraphStructureTest, InputNodeWithoutBusesCannotFeedAnything) {
    // in(0 buses) -> out
    AudioGraph graph("g", TSAnyMap{{"numberOfInputs", TSAny(0)}});
    // With zero buses the input node cannot be a source, even with the bus left to the graph.
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), std::nullopt, graph.getOutputNode(), std::nullopt)),
              "Could not connect node because the source node \"inputNode\" has no output buses.");
}

TEST_F(AudioGraphStructureTest, BadContentIsRefusedWithTheExactTextAndLogged) {
    struct Case {
        const char* name;
        TSAnyMap configuration;
        std::string message;
    };
    // A nodes element that is not a map gets the same text as a nodes field that is not an array.
    const Case cases[] = {
        {"nodes as text", {{"nodes", TSAny("abc")}}, "Could not cast nodes field to array."},
        {"node element as text", {{"nodes", TSAny(TSAnyVector{TSAny("abc")})}}, "Could not cast nodes field to array."},
        {"unknown node type",
         {{"nodes", TSAny(TSAnyVector{TSAny(node("a", "Test.Nope"))})}},
         "Could not add node to the audio graph: Could not create node: Could not create node with type "
         "\"Test.Nope\"."},
        {"connections as number", {{"connections", TSAny(5)}}, "Could not cast connections field to array."},
        {"connection without source",
         {{"connections", TSAny(TSAnyVector{TSAny(TSAnyMap{{"destinationNode", TSAny("outputNode")}})})}},
         "Connection does not contain a sourceNode field."},
        {"connection without destination",
         {{"connections", TSAny(TSAnyVector{TSAny(TSAnyMap{{"sourceNode", TSAny("inputNode")}})})}},
         "Connection does not contain a destinationNode field."},
        {"connection to a missing node",
         {{"connections", TSAny(TSAnyVector{TSAny(link("inputNode", "nobody"))})}},
         "Could not create connection: Could not find destination node \"nobody\" in audio graph \"g\"."},
        {"dataConnections as map", {{"dataConnections", TSAny(TSAnyMap())}}, "Could not cast dataConnections field to array."},
        {"data connection without source",
         {{"dataConnections", TSAny(TSAnyVector{TSAny(TSAnyMap{{"destination", TSAny("a/actions/b")}})})}},
         "Could not create data connection: Could not read 'source' field from connection configuration"},
    };
    // The exception text is also logged with a prefix; a new capture per case keeps one case's
    // message from satisfying another case's check.
    for (const Case& c : cases) {
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(constructionError(c.configuration), c.message) << c.name;
        EXPECT_TRUE(log.contains("[AudioGraph] Could not configure audio graph: " + c.message)) << c.name;
    }
}

TEST_F(AudioGraphStructureTest, SizesThatDriveAllocationAreBounded) {
    struct Case {
        const char* key;
        TSAny value;
        bool withSampleRate;
        std::string message;
    };
    // The expected text for -1 shows the value read as an unsigned 32-bit count, 2^32 − 1 =
    // 4294967295, before the range check, so it fails the upper bound rather than the lower.
    const Case refused[] = {
        {"numberOfInputs", TSAny(65), false, "Configuration key 'numberOfInputs' must be between 0 and 64, got 65."},
        {"numberOfInputs", TSAny(-1), false,
         "Configuration key 'numberOfInputs' must be between 0 and 64, got 4294967295."},
        {"numberOfOutputs", TSAny(1000), false,
         "Configuration key 'numberOfOutputs' must be between 0 and 64, got 1000."},
        {"maxNumberOfChannels", TSAny(0), false,
         "Configuration key 'maxNumberOfChannels' must be between 1 and 64, got 0."},
        {"maxNumberOfChannels", TSAny(65), false,
         "Configuration key 'maxNumberOfChannels' must be between 1 and 64, got 65."},
        {"maxNumberOfFrames", TSAny(0), false,
         "Configuration key 'maxNumberOfFrames' must be between 1 and 192000, got 0."},
        {"maxNumberOfFrames", TSAny(192001), false,
         "Configuration key 'maxNumberOfFrames' must be between 1 and 192000, got 192001."},
        {"sampleRate", TSAny(1), false, "Configuration key 'sampleRate' must be between 1000 and 768000, got 1."},
        {"sampleRate", TSAny(768001), false,
         "Configuration key 'sampleRate' must be between 1000 and 768000, got 768001."},
        {"bufferSize", TSAny(0), true, "Configuration key 'bufferSize' must be between 1 and 48000, got 0."},
        {"bufferSize", TSAny(48001), true, "Configuration key 'bufferSize' must be between 1 and 48000, got 48001."},
    };
    for (const Case& c : refused) {
        TSAnyMap configuration{{c.key, c.value}};
        // bufferSize is checked only when the graph has a rate of its own, so its cases add
        // sampleRate 16000 to be refused at all.
        if (c.withSampleRate) {
            configuration.set("sampleRate", TSAny(16000));
        }
        EXPECT_EQ(constructionError(configuration), c.message) << c.key;
    }
    // The limits themselves are accepted; without an own rate "bufferSize" is not used.
    EXPECT_EQ(constructionError({{"numberOfInputs", TSAny(64)},
                                 {"numberOfOutputs", TSAny(0)},
                                 {"maxNumberOfChannels", TSAny(64)},
                                 {"maxNumberOfFrames", TSAny(192000)},
                                 {"bufferSize", TSAny(0)}}),
              "");
    // The lowest rate, 1000 Hz, is accepted with no bufferSize given.
    EXPECT_EQ(constructionError({{"sampleRate", TSAny(1000)}}), "");
    // Both upper limits together, 768000 Hz with 48000-frame blocks, are accepted.
    EXPECT_EQ(constructionError({{"sampleRate", TSAny(768000)}, {"bufferSize", TSAny(48000)}}), "");
}

TEST_F(AudioGraphStructureTest, MistypedValuesPassTheirExceptionsOutAndMissingOnesAreRefused) {
    // A value of the wrong type throws std::invalid_argument, which passes out of the constructor
    // as it is instead of becoming a configuration refusal.
    EXPECT_THROW(AudioGraph("g", TSAnyMap{{"maxNumberOfChannels", TSAny("many")}}), std::invalid_argument);
    EXPECT_THROW(AudioGraph("g", TSAnyMap{{"numberOfInputs", TSAny(TSAnyMap())}}), std::invalid_argument);
    // A node without a type is a refusal, not an exception.
    EXPECT_EQ(constructionError({{"nodes", TSAny(TSAnyVector{TSAny(TSAnyMap{{"id", TSAny("a")}})})}}),
              "Node does not contain a type field.");
    // A connection's bus index is refused like any connection that cannot be made.
    EXPECT_EQ(constructionError({{"connections", TSAny(TSAnyVector{TSAny(TSAnyMap{
                                                     {"sourceNode", TSAny("inputNode")},
                                                     {"destinationNode", TSAny("outputNode")},
                                                     {"sourceBusIndex", TSAny("first")}})})}}),
              "Could not create connection: Value for key 'sourceBusIndex' must be a finite number.");
}

TEST_F(AudioGraphStructureTest, FailedConstructionLeavesNoNodeInTheStore) {
    const std::size_t before = TessaronObjectStore::getInstance().getAllObjects().size();
    // The first node is created before the second fails; construction takes it out of the store
    // again, so the store ends with as many objects as before.
    EXPECT_EQ(constructionError({{"nodes", TSAny(TSAnyVector{TSAny(node("keep", "Test.Passthrough")),
                                                              TSAny(node("bad", "Test.Nope"))})}}),
              "Could not add node to the audio graph: Could not create node: Could not create node with type "
              "\"Test.Nope\".");
    EXPECT_FALSE(inStore("keep"));
    EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), before);
}

TEST_F(AudioGraphStructureTest, NodesAndConnectionsAreBuiltFromTheConfiguration) {
    // in -> p -> out, plus a "Tessaron.GraphInput" element that names the graph's own node
    AudioGraph graph("g", TSAnyMap{{"nodes", TSAny(TSAnyVector{TSAny(node("p", "Test.Passthrough")),
                                                               TSAny(node("x", "Tessaron.GraphInput"))})},
                                   {"connections", TSAny(TSAnyVector{TSAny(link("inputNode", "p")),
                                                                     TSAny(link("p", "outputNode"))})}});
    ASSERT_EQ(graph.getNodes().size(), 3u);
    AudioNode* p = graph.getAudioNodeByID("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getParentObject(), &graph);
    EXPECT_EQ(p->getType(), "Test.Passthrough");
    // The "Tessaron.GraphInput" element adds nothing: it stands for the graph's own input node, so
    // no node "x" exists and the count stays three.
    EXPECT_EQ(graph.getNodeByID("x"), nullptr);
    EXPECT_TRUE(graph.isInputNodeConnected());
    EXPECT_TRUE(graph.isOutputNodeConnected());
    // The configured in -> p already holds the input node's bus 0 and p's bus 0, so an explicit
    // second connection onto p's bus 0 is refused.
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), 0u, *p, 0u)),
              "Could not connect node because the destination bus is already connected.");
}

// A configuration's connections are checked for cycles once, over the whole graph; the refusal is
// still the one of the first connection that closes a cycle, before anything that follows it.
TEST_F(AudioGraphStructureTest, AConfigurationsCycleIsRefusedBeforeTheConnectionsAfterIt) {
    // Takes the map by value, so each call adds its bus index to a copy and the shared link maps
    // stay without indices.
    const auto bus = [](TSAnyMap connection, const char* key, int index) {
        connection.set(key, TSAny(index));
        return TSAny(connection);
    };
    const std::string cyclic =
        "Could not create connection: Could not connect node because the connection would make the audio graph cyclic.";
    const std::string fed = "Could not create connection: Could not connect node because the destination bus is "
                            "already connected.";
    const std::string missing =
        "Could not create connection: Could not find destination node \"nobody\" in audio graph \"g\".";
    const TSAny aToB(link("a", "b"));
    const TSAny bToA(link("b", "a"));
    // In each case below the refusal is that of the earliest failing connection in the list,
    // whatever fails after it; a connection that both closes a cycle and lands on a fed bus is
    // named cyclic.
    const struct {
        const char* name;
        TSAnyVector connections;
        std::string message;
    } cases[] = {
        {"a -> b -> a", {aToB, bToA}, cyclic},
        {"a self-loop", {TSAny(link("m", "m"))}, cyclic},
        {"a cycle, then a missing node", {aToB, bToA, TSAny(link("a", "nobody"))}, cyclic},
        {"a missing node, then a cycle", {aToB, TSAny(link("a", "nobody")), bToA}, missing},
        {"a cycle, then a mistyped node", {aToB, bToA, TSAny(TSAnyMap{{"sourceNode", TSAny(TSAnyMap())},
                                                                       {"destinationNode", TSAny("b")}})},
         cyclic},
        // m -> a -> m(0) closes a cycle onto a bus that b already feeds: the cycle is named
        {"a cycle onto a fed bus",
         {bus(link("b", "m"), "destinationBusIndex", 0), TSAny(link("m", "a")),
          bus(link("a", "m"), "destinationBusIndex", 0)},
         cyclic},
        {"a fed bus alone", {bus(link("b", "m"), "destinationBusIndex", 0), bus(link("a", "m"), "destinationBusIndex", 0)},
         fed},
        {"a diamond",
         {bus(link("a", "m"), "destinationBusIndex", 0), bus(link("a", "b"), "sourceBusIndex", 0),
          bus(link("b", "m"), "destinationBusIndex", 1)},
         ""},
    };
    // Each case builds a, b and the two-input mixer m, then the listed connections; an empty
    // message means construction succeeds. In the diamond a feeds both m and b, so a -> b names
    // source bus 0 explicitly, since a's only bus is already in use, and b then takes m's bus 1.
    for (const auto& c : cases) {
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(constructionError({{"nodes", TSAny(TSAnyVector{TSAny(node("a", "Test.Passthrough")),
                                                                  TSAny(node("b", "Test.Passthrough")),
                                                                  TSAny(node("m", "Test.Mixer2"))})},
                                     {"connections", TSAny(c.connections)}}),
                  c.message)
            << c.name;
    }
}

TEST_F(AudioGraphStructureTest, AddNodeWithAGraphNodeTypeAnswersTheGraphsOwnNode) {
    AudioGraph graph;
    // A graph node type answers the graph's own node, ignoring the requested ID "other", and the
    // member count stays two.
    EXPECT_EQ(graph.addNode(TSAnyMap{{"type", TSAny("Tessaron.GraphInput")}, {"id", TSAny("other")}}).value(),
              "inputNode");
    EXPECT_EQ(graph.addNode(TSAnyMap{{"type", TSAny("Tessaron.GraphOutput")}}).value(), "outputNode");
    EXPECT_EQ(graph.getNodes().size(), 2u);
    EXPECT_EQ(errorOf(graph.addNode(TSAnyMap{{"id", TSAny("a")}})), "Missing 'type' parameter in addNode action.");
}

TEST_F(AudioGraphStructureTest, ConnectionRules) {
    // a: passthrough, b: passthrough, m: 2-input mixer, s: source with nothing in
    struct Fixture {
        // Each block builds a fresh Fixture so one block's connections cannot bear on another
        // block's rules.
        AudioGraph graph{"g", TSAnyMap()};
        AudioNode* a;
        AudioNode* b;
        AudioNode* m;
        AudioNode* s;
        Fixture() {
            a = graph.getAudioNodeByID(graph.addNode(node("a", "Test.Passthrough")).value());
            b = graph.getAudioNodeByID(graph.addNode(node("b", "Test.Passthrough")).value());
            m = graph.getAudioNodeByID(graph.addNode(node("m", "Test.Mixer2")).value());
            s = graph.getAudioNodeByID(graph.addNode(node("s", "Test.Constant")).value());
        }
    };
    {
        // a -> b, then b -> a closes a cycle
        Fixture f;
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, std::nullopt, *f.b, std::nullopt)), "<success>");
        EXPECT_EQ(errorOf(f.graph.connect(*f.b, std::nullopt, *f.a, std::nullopt)),
                  "Could not connect node because the connection would make the audio graph cyclic.");
        // a self-loop too
        EXPECT_EQ(errorOf(f.graph.connect(*f.m, 0u, *f.m, 1u)),
                  "Could not connect node because the connection would make the audio graph cyclic.");
    }
    {
        // a -> m twice (both mixer inputs); dropping one keeps the edge, so m -> a stays cyclic
        Fixture f;
        // a's only output bus feeds both of m's inputs; the cycle check works on nodes, so the a
        // -> m edge lasts as long as either connection does.
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, 0u, *f.m, 0u)), "<success>");
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, 0u, *f.m, 1u)), "<success>");
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 0, *f.m, 0)), "<success>");
        EXPECT_EQ(errorOf(f.graph.connect(*f.m, std::nullopt, *f.a, std::nullopt)),
                  "Could not connect node because the connection would make the audio graph cyclic.");
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 0, *f.m, 1)), "<success>");
        // With both connections gone, m -> a is accepted.
        EXPECT_EQ(errorOf(f.graph.connect(*f.m, std::nullopt, *f.a, std::nullopt)), "<success>");
    }
    {
        // a -> m(bus 0); b -> m(bus 0) is refused and leaves no b -> m edge, so m -> b is no cycle
        Fixture f;
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, 0u, *f.m, 0u)), "<success>");
        EXPECT_EQ(errorOf(f.graph.connect(*f.b, 0u, *f.m, 0u)),
                  "Could not connect node because the destination bus is already connected.");
        EXPECT_EQ(errorOf(f.graph.connect(*f.m, std::nullopt, *f.b, std::nullopt)), "<success>");
        // a refusal between nodes already joined keeps their edge: m -> a stays cyclic
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, 0u, *f.m, 0u)),
                  "Could not connect node because the destination bus is already connected.");
        // b -> a is cyclic through a -> m -> b: the refused second a -> m(0) left the first
        // connection and its edge in place.
        EXPECT_EQ(errorOf(f.graph.connect(*f.b, std::nullopt, *f.a, std::nullopt)),
                  "Could not connect node because the connection would make the audio graph cyclic.");
    }
    {
        // index checks and missing members
        Fixture f;
        AudioGraph other;
        // a has a single output bus, so index 1 is out of range; m has two inputs, so index 2 is.
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, 1u, *f.b, std::nullopt)),
                  "Could not connect node because the source bus index is out of range.");
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, std::nullopt, *f.m, 2u)),
                  "Could not connect node because the destination bus index is out of range.");
        // other's nodes exist but belong to another graph, which both connect and disconnect
        // refuse.
        EXPECT_EQ(errorOf(f.graph.connect(other.getInputNode(), std::nullopt, *f.b, std::nullopt)),
                  "Could not connect node because the source node is not added to the graph.");
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, std::nullopt, other.getOutputNode(), std::nullopt)),
                  "Could not connect node because the destination node is not added to the graph.");
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, std::nullopt, *f.s, std::nullopt)),
                  "Could not connect node because the destination node \"s\" has no input buses.");
        EXPECT_EQ(errorOf(f.graph.connect(f.graph.getOutputNode(), std::nullopt, *f.a, std::nullopt)),
                  "Could not connect node because the source node \"outputNode\" has no output buses.");
        // With valid indices and members, a connection that was never made is refused as missing.
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 0, *f.b, 0)),
                  "Could not disconnect node because the specified connection does not exist.");
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 1, *f.b, 0)),
                  "Could not disconnect node because the source bus index is out of range.");
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 0, *f.b, 1)),
                  "Could not disconnect node because the destination bus index is out of range.");
        EXPECT_EQ(errorOf(f.graph.disconnect(other.getInputNode(), 0, *f.b, 0)),
                  "Could not disconnect node because the source node is not added to the graph.");
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 0, other.getOutputNode(), 0)),
                  "Could not disconnect node because the destination node is not added to the graph.");
        // The ID-based overload looks both nodes up by ID and names the graph when one is not
        // found.
        EXPECT_EQ(errorOf(f.graph.connect(TSAnyMap{{"sourceNode", TSAny("a")}, {"destinationNode", TSAny("zz")}})),
                  "Could not find destination node \"zz\" in audio graph \"g\".");
    }
    {
        // edits refused while running, data connections still allowed
        Fixture f;
        ASSERT_TRUE(f.graph.start().isSuccess());
        // While running, connect, disconnect, removeNode and addNode are all refused; after stop
        // the same connect succeeds.
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, std::nullopt, *f.b, std::nullopt)),
                  "Could not connect node because the audio graph is running.");
        EXPECT_EQ(errorOf(f.graph.disconnect(*f.a, 0, *f.b, 0)),
                  "Could not disconnect node because the audio graph is running.");
        EXPECT_EQ(errorOf(f.graph.removeNode(*f.a)), "Could not remove node because the audio graph is running.");
        test::ScalingTestNode loose(1.0f);
        EXPECT_EQ(errorOf(f.graph.addNode(loose, false)), "Could not add node because the audio graph is running.");
        ASSERT_TRUE(f.graph.stop().isSuccess());
        EXPECT_EQ(errorOf(f.graph.connect(*f.a, std::nullopt, *f.b, std::nullopt)), "<success>");
    }
}

TEST_F(AudioGraphStructureTest, AutomaticBusChoiceTakesTheLowestFreeBusAndAllowsExplicitFanOut) {
    // in(2 buses) -> c1, c2, c3 (three single-input sinks)
    AudioGraph graph("g", TSAnyMap{{"numberOfInputs", TSAny(2)}});
    AudioNode* sinks[3];
    for (int i = 0; i < 3; ++i) {
        sinks[i] = graph.getAudioNodeByID(graph.addNode(node("c" + std::to_string(i), "Test.Capture")).value());
    }
    // Automatic choice takes the input node's bus 0, then bus 1; a third feed finds both in use
    // and is refused.
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), std::nullopt, *sinks[0], std::nullopt)), "<success>");
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), std::nullopt, *sinks[1], std::nullopt)), "<success>");
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), std::nullopt, *sinks[2], std::nullopt)),
              "Could not connect node because the source node \"inputNode\" has no available output buses: each of "
              "its 2 feeds a connection already; give \"sourceBusIndex\" to feed one more from one of them.");
    // Naming sourceBusIndex 0 feeds one more sink from a bus already in use.
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), 0u, *sinks[2], std::nullopt)), "<success>");
    // The buses taken were 0 and 1: disconnecting with those indices succeeds.
    EXPECT_EQ(errorOf(graph.disconnect(graph.getInputNode(), 1, *sinks[1], 0)), "<success>");
    EXPECT_EQ(errorOf(graph.disconnect(graph.getInputNode(), 0, *sinks[0], 0)), "<success>");
}

TEST_F(AudioGraphStructureTest, RoleOverloadsConnectWithAutomaticBuses) {
    // s -> p -> c, s2 -> m -> out
    AudioGraph graph;
    test::ConstantSourceTestNode s(1.0f);
    test::ConstantSourceTestNode s2(1.0f);
    test::ScalingTestNode p(1.0f);
    test::MixerTestNode m;
    test::CaptureTestNode c;
    for (Node* n : std::initializer_list<Node*>{&s, &s2, &p, &m, &c}) {
        ASSERT_TRUE(graph.addNode(*n, false).isSuccess());
    }
    // These overloads answer a plain bool and leave both bus choices to the graph.
    EXPECT_TRUE(graph.connect(s, p));
    EXPECT_TRUE(graph.connect(p, c));
    EXPECT_TRUE(graph.connect(s2, m));
    EXPECT_TRUE(graph.connect(m, graph.getOutputNode()));
    // The same pair again is refused, with false.
    EXPECT_FALSE(graph.connect(p, c));
}

TEST_F(AudioGraphStructureTest, RemovingANodeDropsItsConnectionsAndHonoursOwnership) {
    // in -> owned -> borrowed -> out
    AudioGraph graph;
    auto borrowed = std::make_unique<test::ScalingTestNode>(1.0f);
    borrowed->setObjectID("borrowed");
    const std::string ownedID = graph.addNode(node("owned", "Test.Passthrough")).value();
    AudioNode* owned = graph.getAudioNodeByID(ownedID);
    // Added with takeOver false, borrowed stays owned by its unique_ptr.
    ASSERT_TRUE(graph.addNode(*borrowed, false).isSuccess());
    EXPECT_EQ(errorOf(graph.addNode(*borrowed, false)),
              "Could not add node because the node is already added to the audio graph.");
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, *owned, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(*owned, std::nullopt, *borrowed, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(*borrowed, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
    ASSERT_TRUE(inStore("owned"));

    // owned came from a configuration, so removing it also takes it out of the store; in -> owned
    // and owned -> borrowed go with it, so the input node is connected to nothing.
    EXPECT_EQ(errorOf(graph.removeNode(*owned)), "<success>");
    EXPECT_FALSE(inStore("owned"));
    EXPECT_EQ(graph.getNodeByID("owned"), nullptr);
    EXPECT_FALSE(graph.isInputNodeConnected());
    // borrowed's input bus is free again
    EXPECT_EQ(errorOf(graph.connect(graph.getInputNode(), std::nullopt, *borrowed, std::nullopt)), "<success>");

    // Removing borrowed drops in -> borrowed and borrowed -> out, leaving neither graph node
    // connected, while borrowed itself stays usable.
    EXPECT_EQ(errorOf(graph.removeNode(*borrowed)), "<success>");
    EXPECT_FALSE(graph.isInputNodeConnected());
    EXPECT_FALSE(graph.isOutputNodeConnected());
    EXPECT_EQ(borrowed->getObjectID(), "borrowed");  // still alive and the caller's
    EXPECT_EQ(errorOf(graph.removeNode(*borrowed)),
              "Could not remove node because the node is not added to the audio graph.");
    // The graph's own nodes cannot be removed; the member count is back to two.
    EXPECT_EQ(errorOf(graph.removeNode(graph.getInputNode())), "Could not remove input node from audio graph.");
    EXPECT_EQ(errorOf(graph.removeNode(graph.getOutputNode())), "Could not remove output node from audio graph.");
    EXPECT_EQ(graph.getNodes().size(), 2u);
}

TEST_F(AudioGraphStructureTest, NodesTakenOverAreDestroyedWithTheGraph) {
    auto graph = std::make_unique<AudioGraph>();
    // Created with new and handed over with takeOver true, so the graph, not the test, is left to
    // delete it.
    auto* handedOver = new test::ScalingTestNode(1.0f);
    handedOver->setObjectID("handedOver");
    // Registered by hand so that its leaving the store can be checked once the graph is destroyed.
    TessaronObjectStore::getInstance().addObject(handedOver);
    test::ScalingTestNode kept(1.0f);
    kept.setObjectID("kept");
    ASSERT_TRUE(graph->addNode(*handedOver, true).isSuccess());
    ASSERT_TRUE(graph->addNode(kept, false).isSuccess());
    graph->addNode(node("created", "Test.Gain2"));
    // Destroying the graph takes the handed-over node, the factory-made node and its own input
    // node out of the store, while kept, added without takeOver, remains usable.
    graph.reset();
    EXPECT_FALSE(inStore("handedOver"));
    EXPECT_FALSE(inStore("created"));
    EXPECT_FALSE(inStore("inputNode"));
    EXPECT_EQ(kept.getObjectID(), "kept");
}

TEST_F(AudioGraphStructureTest, AddNodeFromAConfigurationIsRefusedBeforeCreatingWhileRunning) {
    AudioGraph graph;
    ASSERT_TRUE(graph.start().isSuccess());
    // The refusal comes before the factory runs: no "late" object reaches the store.
    EXPECT_EQ(errorOf(Result<TSAny>(graph.addNode(node("late", "Test.Passthrough")).toAny())),
              "Could not add node because the audio graph is running.");
    EXPECT_FALSE(inStore("late"));
    EXPECT_EQ(graph.getNodes().size(), 2u);
}

TEST_F(AudioGraphStructureTest, AConnectionNamingAMissingNodeNamesItAndTheGraph) {
    AudioGraph graph("g", TSAnyMap());
    // "act" is a member but not an audio node, which the ID-based connect treats as not found.
    graph.addNode(node("act", "Test.Action"));
    const auto connect = [&](const char* source, const char* destination) {
        return graph.connect(TSAnyMap{{"sourceNode", TSAny(source)}, {"destinationNode", TSAny(destination)}});
    };
    const struct {
        const char* name;
        std::function<Result<void>()> edit;
        std::string error;
    } cases[] = {
        {"missing destination", [&] { return connect("inputNode", "nobody"); },
         "Could not find destination node \"nobody\" in audio graph \"g\"."},
        {"missing source", [&] { return connect("ghost", "outputNode"); },
         "Could not find source node \"ghost\" in audio graph \"g\"."},
        {"both missing", [&] { return connect("ghost", "nobody"); },
         "Could not find source node \"ghost\" nor destination node \"nobody\" in audio graph \"g\"."},
        {"not an audio node", [&] { return connect("act", "outputNode"); },
         "Could not find source node \"act\" in audio graph \"g\"."},
        {"disconnecting",
         [&] {
             // disconnect is reached through callAction with both bus indices; its missing-node
             // text matches connect's.
             const Result<TSAny> answer = graph.callAction(
                 "disconnect", TSAnyMap{{"sourceNode", TSAny("inputNode")}, {"destinationNode", TSAny("nobody")},
                                        {"sourceBusIndex", TSAny(0)}, {"destinationBusIndex", TSAny(0)}});
             // Turns the action's Result<TSAny> into the Result<void> the cases share.
             return answer.isError() ? Result<void>(answer.error()) : Result<void>();
         },
         "Could not find destination node \"nobody\" in audio graph \"g\"."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.edit()), c.error) << c.name;
    }
}

TEST_F(AudioGraphStructureTest, NonAudioNodesAreMembersButNotAudioNodes) {
    AudioGraph graph;
    const std::string id = graph.addNode(node("act", "Test.Action")).value();
    EXPECT_NE(graph.getNodeByID(id), nullptr);
    EXPECT_EQ(graph.getAudioNodeByID(id), nullptr);
    // A non-audio member is found by getNodeByID but not by getAudioNodeByID, and getNodes, which
    // counts two, leaves it out.
    EXPECT_EQ(graph.getNodes().size(), 2u);
    // This default-constructed graph's refusal ends after the node ID, while the graph built with
    // ID "g" in the test above adds the graph's name.
    EXPECT_EQ(errorOf(graph.connect(TSAnyMap{{"sourceNode", TSAny("act")}, {"destinationNode", TSAny("outputNode")}})),
              "Could not find source node \"act\".");
    // Removing the non-audio member succeeds and takes it out of the store.
    EXPECT_EQ(errorOf(graph.removeNode(*graph.getNodeByID(id))), "<success>");
    EXPECT_FALSE(inStore("act"));
}

} // namespace
} // namespace tessaron
