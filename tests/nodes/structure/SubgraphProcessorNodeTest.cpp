#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/nodes/structure/SubgraphProcessorNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const subgraphProcessorNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// An outer graph: in -> sub -> out, where sub's inner graph is the given JSON.
std::string outerGraph(const std::string& innerGraph) {
    return R"({"nodes": [{"id": "sub", "type": "Tessaron.SubgraphProcessor", "config": {"graph": )" + innerGraph +
           R"(}}], "connections": [{"sourceNode": "inputNode", "destinationNode": "sub"},
                                  {"sourceNode": "sub", "destinationNode": "outputNode"}]})";
}

// in -> x2 -> out
constexpr char gainGraph[] = R"({"nodes": [{"id": "x2", "type": "Test.Gain2"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "x2"},
                    {"sourceNode": "x2", "destinationNode": "outputNode"}]})";

class SubgraphProcessorNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(SubgraphProcessorNodeTest, OuterAudioRunsThroughTheInnerGraphWithoutAllocating) {
    const auto graph = test::startGraph(outerGraph(gainGraph));
    PlanarBlock input(2, 256, 48000, 1.0f);
    PlanarBlock output(2, 256, 48000);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));  // negotiates both graphs

    test::CapturingLogDestination log(LogLevel::Info);
    test::AllocationCounter allocations;
    for (int block = 0; block < 200; ++block) {
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    for (unsigned int c = 0; c < 2; ++c) {
        for (unsigned int f = 0; f < 256; ++f) {
            ASSERT_EQ(output.samples[c][f], 2.0f * input.samples[c][f]) << c << "," << f;
        }
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(SubgraphProcessorNodeTest, AnInnerGraphOfOtherBusCountsIsBypassedAndAnswersFalse) {
    // The inner graph has 2 inputs, the node 1: the block passes through unchanged.
    const auto graph = test::startGraph(outerGraph(R"({"numberOfInputs": 2, "nodes": [{"id": "x2", "type": "Test.Gain2"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "x2"},
                        {"sourceNode": "x2", "destinationNode": "outputNode"}]})"));
    PlanarBlock input(2, 64, 48000, 1.0f);
    PlanarBlock output(2, 64, 48000, -1.0f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(output.samples, input.samples);

    auto& sub = test::nodeOf<SubgraphProcessorNode>(*graph, "sub");
    AudioBusArray<1> inputs(input.buffer);
    AudioBusArray<1> outputs(output.buffer);
    output.fillConstant(-1.0f);
    EXPECT_FALSE(sub.process(inputs, outputs));
    EXPECT_EQ(output.samples, input.samples);
}

TEST_F(SubgraphProcessorNodeTest, FallbacksCopyCommonBusesClearTheRestAndNeverTouchUnconnectedOnes) {
    // No graph, 2 inputs, 4 outputs: output 0 copies input 0; output 1 (its input has no buffer)
    // and output 3 (no input) are cleared; output 2 has no buffer and is left alone.
    SubgraphProcessorNode sub(TSAnyMap{{"numberOfInputs", TSAny(2)}, {"numberOfOutputs", TSAny(4)}});
    PlanarBlock in0(1, 16, 48000, 1.0f);
    PlanarBlock out0(1, 16, 48000, 9.0f);
    PlanarBlock out1(1, 16, 48000, 9.0f);
    PlanarBlock out3(1, 16, 48000, 9.0f);
    AudioBusArray<2> inputs;
    inputs.buses[0].buffer = &in0.buffer;
    AudioBusArray<4> outputs;
    outputs.buses[0].buffer = &out0.buffer;
    outputs.buses[1].buffer = &out1.buffer;
    outputs.buses[3].buffer = &out3.buffer;
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_FALSE(sub.process(inputs, outputs));
    EXPECT_EQ(out0.samples, in0.samples);
    EXPECT_TRUE(out1.isSilent());
    EXPECT_TRUE(out3.isSilent());
    EXPECT_TRUE(log.messages().empty());  // no refusal reported for the bus without a buffer
}

TEST_F(SubgraphProcessorNodeTest, ABlockTheInnerGraphRefusesLeavesSilence) {
    // The inner graph's pool holds one channel; a stereo block is refused there.
    const auto graph = test::startGraph(outerGraph(R"({"maxNumberOfChannels": 1, "nodes": [{"id": "x2", "type": "Test.Gain2"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "x2"},
                        {"sourceNode": "x2", "destinationNode": "outputNode"}]})"));
    auto& sub = test::nodeOf<SubgraphProcessorNode>(*graph, "sub");
    PlanarBlock input(2, 64, 48000, 1.0f);
    PlanarBlock output(2, 64, 48000, 7.0f);
    AudioBusArray<1> inputs(input.buffer);
    AudioBusArray<1> outputs(output.buffer);
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_FALSE(sub.process(inputs, outputs));
    EXPECT_TRUE(output.isSilent());
    EXPECT_FALSE(log.messages().empty());  // the inner graph says why
}

TEST_F(SubgraphProcessorNodeTest, ConfigurationKeysAreCheckedAndUnknownOnesLogged) {
    {
        test::CapturingLogDestination log(LogLevel::Error);
        SubgraphProcessorNode sub(TSAnyMap{{"graph", TSAny(TSAnyMap())},
                                           {"numberOfInputs", TSAny(3)},
                                           {"numberOfOutputs", TSAny(0)},
                                           {"volume", TSAny(1)}});
        EXPECT_EQ(log.messages(), std::vector<std::string>{"[SubgraphProcessorNode] Unknown parameter: volume"});
        EXPECT_EQ(sub.getNumberOfInputs(), 3u);
        EXPECT_EQ(sub.getNumberOfOutputs(), 0u);
        EXPECT_EQ(sub.getType(), "SubgraphProcessorNode");
        ASSERT_NE(sub.getGraph(), nullptr);
        EXPECT_TRUE(sub.getGraph()->isRunning());
        EXPECT_EQ(sub.getGraph()->getParentObject(), &sub);
    }
    EXPECT_THROW(SubgraphProcessorNode(TSAnyMap{{"graph", TSAny(5)}}), std::bad_cast);
    EXPECT_THROW(SubgraphProcessorNode(TSAnyMap{{"numberOfInputs", TSAny(65)}}), std::runtime_error);
    EXPECT_THROW(SubgraphProcessorNode(TSAnyMap{{"numberOfOutputs", TSAny(-1)}}), std::runtime_error);

    // A wrapped configuration that is not a map gives the factory nothing to build.
    test::CapturingLogDestination log(LogLevel::Error);
    try {
        SubgraphProcessorNode sub(TSAnyMap{{"graph", TSAny(TSAnyMap{{"config", TSAny(5)}})}});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not create graph in SubgraphProcessorNode.");
    }
    EXPECT_TRUE(log.contains("[SubgraphProcessorNode] Could not create graph."));
}

TEST_F(SubgraphProcessorNodeTest, DestroyingTheNodeTakesItsInnerGraphOutOfTheStore) {
    const Result<TessaronObject*> created = TessaronObjectFactory::createNode(
        TSAnyMap{{"id", TSAny("owner")},
                 {"type", TSAny("Tessaron.SubgraphProcessor")},
                 {"config", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap{{"id", TSAny("inner")}})}})}},
        nullptr);
    ASSERT_FALSE(created.isError());
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    ASSERT_TRUE(store.findObjectByURI("owner.inner").has_value());
    delete created.value();
    EXPECT_FALSE(store.findObjectByID("inner").has_value());
    EXPECT_FALSE(store.findObjectByID("owner").has_value());
}

// depth SubgraphProcessor nodes, each the only node of the graph of the one before, the last
// holding a gain.
std::string nestedGraph(int depth) {
    std::string json = gainGraph;
    for (int level = 0; level < depth; ++level) {
        json = R"({"nodes": [{"id": "sub", "type": "Tessaron.SubgraphProcessor", "config": {"graph": )" + json +
               R"(}}], "connections": [{"sourceNode": "inputNode", "destinationNode": "sub"},
                                      {"sourceNode": "sub", "destinationNode": "outputNode"}]})";
    }
    return json;
}

// The same graph built in code, without the JSON reader's own nesting limit.
TSAnyMap nestedGraphInCode(int depth) {
    TSAnyMap graph = TSAnyMap::jsonToMap(gainGraph);
    const TSAny connections = TSAnyMap::jsonToMap(outerGraph("{}")).at("connections");
    for (int level = 0; level < depth; ++level) {
        const TSAnyMap sub{{"id", TSAny("sub")},
                           {"type", TSAny("Tessaron.SubgraphProcessor")},
                           {"config", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}};
        graph = TSAnyMap{{"nodes", TSAny(TSAnyVector{TSAny(sub)})}, {"connections", connections}};
    }
    return graph;
}

TEST_F(SubgraphProcessorNodeTest, NestingIsBoundedAtSixteenLevelsInCodeAndInJson) {
    struct Case {
        int depth;
        bool accepted;
    };
    const std::string limitError = "SubgraphProcessorNode: subgraphs nest at most 16 levels deep.";
    for (const Case c : {Case{1, true}, Case{16, true}, Case{17, false}, Case{100, false}}) {
        SCOPED_TRACE(c.depth);
        // In code: the outermost node is constructed directly, its graph holding depth - 1 more.
        const TSAnyMap inner = nestedGraphInCode(c.depth - 1);
        try {
            SubgraphProcessorNode sub(TSAnyMap{{"graph", TSAny(inner)}});
            EXPECT_TRUE(c.accepted);
            EXPECT_TRUE(sub.getGraph()->isRunning());
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(error.what(), limitError);
        }

        try {
            const auto graph = test::startGraph(nestedGraph(c.depth));
            EXPECT_TRUE(c.accepted);
            PlanarBlock input(1, 64, 48000, 1.0f);
            PlanarBlock output(1, 64, 48000);
            ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
            EXPECT_EQ(output.samples[0][0], 2.0f);
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(error.what(), limitError);
        }
    }
}

// What the graph's "addNode" action answers: "<added>", its failure, or the text of what it
// threw (a node's constructor throws; JSON-RPC answers that text as the call's error).
std::string addNodeByAction(AudioGraph& graph, const std::string& id) {
    const TSAnyMap subgraph{{"id", TSAny(id)},
                            {"type", TSAny("Tessaron.SubgraphProcessor")},
                            {"config", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap())}})}};
    try {
        const Result<TSAny> added = graph.callAction("addNode", subgraph);
        return added.isError() ? added.error().message : "<added>";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A host stops an inner graph and adds a node to it: the node's own graph counts from the depth
// of the graph it goes into, not from 0, so repeated additions cannot nest without bound.
TEST_F(SubgraphProcessorNodeTest, NodesAddedAtRunTimeKeepTheNestingBound) {
    const std::string limitError = "SubgraphProcessorNode: subgraphs nest at most 16 levels deep.";
    const std::unique_ptr<AudioGraph> outer = TessaronObjectFactory::createGraph(nestedGraphInCode(16), nullptr);
    ASSERT_TRUE(outer);
    std::vector<AudioGraph*> byDepth{outer.get()};  // byDepth[d] lies d levels deep
    while (byDepth.size() <= 16) {
        byDepth.push_back(test::nodeOf<SubgraphProcessorNode>(*byDepth.back(), "sub").getGraph());
    }
    for (AudioGraph* graph : byDepth) {
        static_cast<void>(graph->stop());
    }
    EXPECT_EQ(addNodeByAction(*byDepth[16], "added"), limitError);
    EXPECT_EQ(byDepth[16]->getNodeByID("added"), nullptr);

    // Below the bound it succeeds, and the added node's graph lies one deeper: one added to the
    // depth-15 graph holds a full-depth graph, which takes no further subgraph.
    for (const unsigned int depth : {15u, 0u}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(addNodeByAction(*byDepth[depth], "added"), "<added>");
        AudioGraph& inner = *test::nodeOf<SubgraphProcessorNode>(*byDepth[depth], "added").getGraph();
        static_cast<void>(inner.stop());
        EXPECT_EQ(addNodeByAction(inner, "deeper"), depth == 15 ? limitError : "<added>");
    }
}

} // namespace
} // namespace tessaron
