#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/structure/SubgraphSinkNode.h"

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

[[maybe_unused]] const auto* const sdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

class SubgraphSinkNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(SubgraphSinkNodeTest, FeedsEveryInputIntoTheInnerGraphAndFillsUnsetFormats) {
    // in -> sink(0), three(constant 3) -> sink(1); inside: inputNode(0) -> c0, inputNode(1) -> c1.
    // The constant's format is only known through the sink, which passes on its other input's.
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "three", "type": "Test.Constant", "config": {"value": 3}},
        {"id": "sink", "type": "Tessaron.SubgraphSink", "config": {"numberOfInputs": 2, "graph": {
            "numberOfInputs": 2, "numberOfOutputs": 0,
            "nodes": [{"id": "c0", "type": "Test.Capture"}, {"id": "c1", "type": "Test.Capture"}],
            "connections": [{"sourceNode": "inputNode", "sourceBusIndex": 0, "destinationNode": "c0"},
                            {"sourceNode": "inputNode", "sourceBusIndex": 1, "destinationNode": "c1"}]}}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "sink", "destinationBusIndex": 0},
                        {"sourceNode": "three", "destinationNode": "sink", "destinationBusIndex": 1}]})");
    auto& sink = test::nodeOf<SubgraphSinkNode>(*graph, "sink");
    PlanarBlock input(2, 32, 48000, 1.0f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));

    test::AllocationCounter allocations;
    for (int block = 0; block < 100; ++block) {
        ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    const auto& c0 = test::nodeOf<test::CaptureTestNode>(*sink.getGraph(), "c0");
    const auto& c1 = test::nodeOf<test::CaptureTestNode>(*sink.getGraph(), "c1");
    EXPECT_EQ(c0.captured(), input.samples);
    EXPECT_EQ(c1.captured(), (std::vector<std::vector<float>>(2, std::vector<float>(32, 3.0f))));
}

TEST_F(SubgraphSinkNodeTest, WithoutAFittingGraphItLeavesTheSharedInputAlone) {
    // in -> p -> out and p -> sink: the sink (no inner graph) reads the buffer the output node
    // reads too, and runs first.
    const auto graph = test::startGraph(R"({"nodes": [{"id": "p", "type": "Test.Passthrough"},
                                                      {"id": "sink", "type": "Tessaron.SubgraphSink"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "p"},
                        {"sourceNode": "p", "sourceBusIndex": 0, "destinationNode": "sink"},
                        {"sourceNode": "p", "sourceBusIndex": 0, "destinationNode": "outputNode"}]})");
    ASSERT_EQ(graph->getNodeExecutionOrder().back(), 1u);  // premise: the output node (graph ID 1) runs last
    PlanarBlock input(1, 32, 48000, 1.0f);
    PlanarBlock output(1, 32, 48000);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(output.samples, input.samples);

    auto& sink = test::nodeOf<SubgraphSinkNode>(*graph, "sink");
    AudioBusArray<1> buses(input.buffer);
    EXPECT_FALSE(sink.consume(buses));
    EXPECT_EQ(input.samples[0][5], 6.0f);
}

} // namespace
} // namespace tessaron
