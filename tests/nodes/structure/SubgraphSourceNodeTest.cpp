/*
 * Checks how a subgraph source node fills each of its outputs from its inner graph, and stays
 * quiet without a fitting one. One test routes the source's two buses to the outer output node and
 * to a capture node. The other calls produce directly on nodes configured without a usable graph.
 */
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/structure/SubgraphSourceNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const subgraphSourceNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

class SubgraphSourceNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(SubgraphSourceNodeTest, TheInnerGraphWritesEveryOutputAndFillsUnsetFormats) {
    // source(0) -> out, source(1) -> capture; inside: one(constant 1) -> outputNode(0),
    // two(constant 2) -> outputNode(1). The capture's format is only known through the source.
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "capture", "type": "Test.Capture"},
        {"id": "source", "type": "Tessaron.SubgraphSource", "config": {"numberOfOutputs": 2, "graph": {
            "numberOfInputs": 0, "numberOfOutputs": 2,
            "nodes": [{"id": "one", "type": "Test.Constant", "config": {"value": 1}},
                      {"id": "two", "type": "Test.Constant", "config": {"value": 2}}],
            "connections": [{"sourceNode": "one", "destinationNode": "outputNode", "destinationBusIndex": 0},
                            {"sourceNode": "two", "destinationNode": "outputNode", "destinationBusIndex": 1}]}}}],
        "connections": [{"sourceNode": "source", "sourceBusIndex": 0, "destinationNode": "outputNode"},
                        {"sourceNode": "source", "sourceBusIndex": 1, "destinationNode": "capture"}]})");
    PlanarBlock output(2, 32, 48000);
    // The outer graph declares no inputs, so no input buffer is passed; all audio comes from the
    // source.
    ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));

    test::AllocationCounter allocations;
    for (int block = 0; block < 100; ++block) {
        ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));
    }
    // The 100 blocks after the first must allocate nothing on this thread, inner graph included.
    EXPECT_EQ(allocations.threadCount(), 0u);
    const std::vector<std::vector<float>> ones(2, std::vector<float>(32, 1.0f));
    // Both channels of the outer output come from the inner constant 1 through source bus 0.
    EXPECT_EQ(output.samples, ones);
    EXPECT_EQ(test::nodeOf<test::CaptureTestNode>(*graph, "capture").captured(),
              (std::vector<std::vector<float>>(2, std::vector<float>(32, 2.0f))));
}

TEST_F(SubgraphSourceNodeTest, WithoutAFittingGraphConnectedOutputsAreSilent) {
    struct Case {
        const char* name;
        TSAnyMap configuration;
    };
    const Case cases[] = {
        {"no graph", TSAnyMap{{"numberOfOutputs", TSAny(2)}}},
        {"inner graph with one output", TSAnyMap{{"numberOfOutputs", TSAny(2)}, {"graph", TSAny(TSAnyMap())}}},
    };
    for (const Case& c : cases) {
        SubgraphSourceNode source(c.configuration);
        PlanarBlock out0(2, 16, 48000, 5.0f);
        // Only bus 0 has a buffer, prefilled with 5.0f, so the test can see the node silence it;
        // bus 1 must be skipped.
        AudioBusArray<2> outputs(out0.buffer);  // output 1 has no buffer
        // The log is captured at Error level so the test can check that nothing was reported.
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_FALSE(source.produce(outputs)) << c.name;
        EXPECT_TRUE(out0.isSilent()) << c.name;
        // Lacking a fitting graph yields silence and a false result, but no logged error.
        EXPECT_TRUE(log.messages().empty()) << c.name;
    }
}

} // namespace
} // namespace tessaron
