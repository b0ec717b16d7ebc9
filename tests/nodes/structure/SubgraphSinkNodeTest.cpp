/*
 * Checks how a subgraph sink node forwards each of its inputs into its inner graph, and what it
 * does without one. Each test builds a graph from JSON or constructs the node directly, drives it,
 * and then inspects the inner capture nodes or the buffers it was given. Input formats must agree
 * on rate and length but may differ in channel count, and any unset format takes the first
 * input's.
 */
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusFormatVector.h"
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

// Registering at static initialisation makes the SDK environment run before any test; the variable
// exists only to force that registration.
[[maybe_unused]] const auto* const subgraphSinkNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

class SubgraphSinkNodeTest : public ::testing::Test {
protected:
    // Installing the test node factory once per suite lets the JSON graphs resolve the "Test."
    // node types.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(SubgraphSinkNodeTest, FeedsEveryInputIntoTheInnerGraphAndFillsUnsetFormats) {
    // in(0, stereo) -> sink(0), in(1, mono) -> sink(1), three(constant 3) -> sink(2); inside,
    // inputNode(i) -> c<i>. Inputs may differ in channels; the constant's format is only known
    // through the sink, which passes on its first input's.
    const auto graph = test::startGraph(R"({"numberOfInputs": 2, "numberOfOutputs": 0, "nodes": [
        {"id": "three", "type": "Test.Constant", "config": {"value": 3}},
        {"id": "sink", "type": "Tessaron.SubgraphSink", "config": {"numberOfInputs": 3, "graph": {
            "numberOfInputs": 3, "numberOfOutputs": 0,
            "nodes": [{"id": "c0", "type": "Test.Capture"}, {"id": "c1", "type": "Test.Capture"},
                      {"id": "c2", "type": "Test.Capture"}],
            "connections": [{"sourceNode": "inputNode", "sourceBusIndex": 0, "destinationNode": "c0"},
                            {"sourceNode": "inputNode", "sourceBusIndex": 1, "destinationNode": "c1"},
                            {"sourceNode": "inputNode", "sourceBusIndex": 2, "destinationNode": "c2"}]}}}],
        "connections": [
            {"sourceNode": "inputNode", "sourceBusIndex": 0, "destinationNode": "sink", "destinationBusIndex": 0},
            {"sourceNode": "inputNode", "sourceBusIndex": 1, "destinationNode": "sink", "destinationBusIndex": 1},
            {"sourceNode": "three", "destinationNode": "sink", "destinationBusIndex": 2}]})");
    auto& sink = test::nodeOf<SubgraphSinkNode>(*graph, "sink");
    PlanarBlock stereo(2, 32, 48000, 1.0f);
    PlanarBlock mono(1, 32, 48000, 500.0f);
    AudioBusArray<2> inputs;
    inputs.buses[0].buffer = &stereo.buffer;
    inputs.buses[1].buffer = &mono.buffer;
    AudioBusArray<0> outputs;
    // This first block runs before the allocation counter exists, so allocations made only while
    // the graph starts up are not counted.
    ASSERT_TRUE(graph->process(inputs, outputs));

    test::AllocationCounter allocations;
    for (int block = 0; block < 100; ++block) {
        ASSERT_TRUE(graph->process(inputs, outputs));
    }
    // A count of zero means the 100 steady-state blocks allocated nothing on this thread, inner
    // graph included.
    EXPECT_EQ(allocations.threadCount(), 0u);
    const AudioGraph& inner = *sink.getGraph();
    EXPECT_EQ(test::nodeOf<test::CaptureTestNode>(inner, "c0").captured(), stereo.samples);
    EXPECT_EQ(test::nodeOf<test::CaptureTestNode>(inner, "c1").captured(), mono.samples);
    EXPECT_EQ(test::nodeOf<test::CaptureTestNode>(inner, "c2").captured(),
              (std::vector<std::vector<float>>(2, std::vector<float>(32, 3.0f))));
}

TEST_F(SubgraphSinkNodeTest, InputsOfDifferentRatesOrLengthsAreRefused) {
    SubgraphSinkNode sink(TSAnyMap{{"numberOfInputs", TSAny(3)}});
    AudioBusFormatVector formats(3);
    formats.getBusFormat(0) = AudioBusFormat(48000, 2, 32);
    formats.getBusFormat(1) = AudioBusFormat(44100, 2, 32);
    // Input 1 runs at 44100 Hz and input 0 at 48000 Hz, so the formats are refused.
    EXPECT_FALSE(sink.setBusFormats(formats));
    formats.getBusFormat(1) = AudioBusFormat(48000, 1, 64);
    // The rates now agree, but 64 frames against 32 is still refused.
    EXPECT_FALSE(sink.setBusFormats(formats));
    formats.getBusFormat(1) = AudioBusFormat(48000, 1, 32);
    // Here only the channel counts differ (1 against 2), which is accepted.
    EXPECT_TRUE(sink.setBusFormats(formats));
    // setBusFormats writes into the vector it was given, filling the unset bus 2 with bus 0's
    // format.
    EXPECT_EQ(formats.getBusFormat(2), AudioBusFormat(48000, 2, 32));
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
    // With no inner graph, consume reports false.
    EXPECT_FALSE(sink.consume(buses));
    // Frame 5 still holds the value the block was filled with, so the sink wrote nothing into the
    // buffer the output node also reads.
    EXPECT_EQ(input.samples[0][5], 6.0f);
}

} // namespace
} // namespace tessaron
