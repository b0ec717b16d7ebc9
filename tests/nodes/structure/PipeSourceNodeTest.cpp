/*
 * Tests that a PipeSourceNode delivers the blocks a PipeSinkNode writes into a named pipe, both
 * across two graphs started from JSON and inside one graph. A source is linked to a sink by
 * copying the sink's pipeID value into the source, and it then follows that name rather than a
 * particular pipe object. Negotiation through setBusFormat fails while the ID is empty or names no
 * pipe. A graph holding such a source refuses every block, and an empty ID is logged only once.
 */
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/structure/PipeSinkNode.h"
#include "tessaron/nodes/structure/PipeSourceNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest, so it is set up before any test in this file runs.
[[maybe_unused]] const auto* const pipeSourceNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// in -> sink
constexpr char sendingGraph[] = R"({"nodes": [{"id": "sink", "type": "Tessaron.PipeSink"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "sink"}]})";
// source -> out
constexpr char receivingGraph[] = R"({"nodes": [{"id": "source", "type": "Tessaron.PipeSource"}],
    "connections": [{"sourceNode": "source", "destinationNode": "outputNode"}]})";

// Reads the node's "pipeID" value and converts it to a string; value() assumes the node answers
// for that key.
std::string pipeIDOf(Node& node) { return TSAny::convert<std::string>(node.getValue("pipeID").value()); }

// ASSERT inside a void helper returns only from the helper, so a failed set is reported but the
// calling test keeps running.
void setPipeID(Node& node, const std::string& pipeID) {
    ASSERT_FALSE(node.setValue("pipeID", TSAny(pipeID)).isError());
}

TEST(PipeSourceNodeTest, BlocksCrossFromOneGraphToAnotherWithoutAllocating) {
    const auto sending = test::startGraph(sendingGraph);
    const auto receiving = test::startGraph(receivingGraph);
    auto& sink = test::nodeOf<PipeSinkNode>(*sending, "sink");
    auto& source = test::nodeOf<PipeSourceNode>(*receiving, "source");
    setPipeID(source, pipeIDOf(sink));
    PlanarBlock input(2, 128, 48000, 1.0f);
    PlanarBlock output(2, 128, 48000);
    // The sending graph takes input only and the receiving graph gives output only; this first
    // pair of calls also negotiates both graphs.
    ASSERT_TRUE(sending->processBuffer(&input.buffer, nullptr));
    ASSERT_TRUE(receiving->processBuffer(nullptr, &output.buffer));
    EXPECT_EQ(output.samples, input.samples);

    test::CapturingLogDestination log(LogLevel::Info);
    // Counting starts only after negotiation is done, so any allocation seen in the loop is one
    // made per block.
    test::AllocationCounter allocations;
    for (int block = 0; block < 200; ++block) {
        // Each block gets its own fill value, so a source that repeated an older block would show
        // up as a mismatch.
        input.fill(static_cast<float>(block));
        ASSERT_TRUE(sending->processBuffer(&input.buffer, nullptr));
        ASSERT_TRUE(receiving->processBuffer(nullptr, &output.buffer));
        // FAIL stops the test at the first mismatching block and names it, instead of reporting
        // all 200.
        if (output.samples != input.samples) {
            FAIL() << "block " << block;
        }
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    EXPECT_TRUE(log.messages().empty());

    // Read once: without a new block the source is silent rather than repeating the last one.
    ASSERT_TRUE(receiving->processBuffer(nullptr, &output.buffer));
    EXPECT_TRUE(output.isSilent());
}

TEST(PipeSourceNodeTest, ASourceAheadOfItsSinkDeliversTheBlockOneCycleLater) {
    // source -> out and in -> sink in one graph: the source runs first.
    const auto graph = test::startGraph(R"({"nodes": [{"id": "source", "type": "Tessaron.PipeSource"},
                                                      {"id": "sink", "type": "Tessaron.PipeSink"}],
        "connections": [{"sourceNode": "source", "destinationNode": "outputNode"},
                        {"sourceNode": "inputNode", "destinationNode": "sink"}]})");
    setPipeID(test::nodeOf<Node>(*graph, "source"), pipeIDOf(test::nodeOf<Node>(*graph, "sink")));
    PlanarBlock first(1, 64, 48000, 1.0f);
    PlanarBlock second(1, 64, 48000, 500.0f);
    PlanarBlock output(1, 64, 48000, -1.0f);
    // On the first cycle the source reads before the sink has written anything, so the output,
    // prefilled with -1, is cleared to silence.
    ASSERT_TRUE(graph->processBuffer(&first.buffer, &output.buffer));
    EXPECT_TRUE(output.isSilent());
    ASSERT_TRUE(graph->processBuffer(&second.buffer, &output.buffer));
    // The second cycle delivers the first block (all 1.0), not the 500.0 block the sink took on
    // this same cycle.
    EXPECT_EQ(output.samples, first.samples);
}

TEST(PipeSourceNodeTest, SourcesFollowNamesNotPipes) {
    auto sink = std::make_unique<PipeSinkNode>();
    PipeSinkNode other;
    PipeSourceNode source;
    // A new source starts with an empty ID, while a sink already has a generated one.
    EXPECT_EQ(pipeIDOf(source), "");
    const std::string generated = pipeIDOf(*sink);
    setPipeID(source, generated);
    EXPECT_EQ(pipeIDOf(source), generated);

    PlanarBlock input(2, 16, 48000, 1.0f);
    PlanarBlock output(2, 16, 48000, -1.0f);
    AudioBus in(&input.buffer);
    AudioBus out(&output.buffer);
    const auto transfer = [&] {
        // Prefilling with -1 lets a silent result prove the source cleared the output rather than
        // leaving it alone.
        output.fillConstant(-1.0f);
        sink->consume(in);
        return source.produce(out);
    };
    EXPECT_TRUE(transfer());
    EXPECT_EQ(output.samples, input.samples);

    // A taken name is refused quietly; a free one moves the pipe away from the source's name.
    setPipeID(*sink, pipeIDOf(other));
    EXPECT_EQ(pipeIDOf(*sink), generated);
    setPipeID(*sink, "renamed");
    EXPECT_EQ(pipeIDOf(*sink), "renamed");
    // The source still names the generated ID, which no pipe holds after the rename.
    EXPECT_FALSE(transfer());
    EXPECT_TRUE(output.isSilent());
    setPipeID(source, "renamed");
    EXPECT_TRUE(transfer());
    EXPECT_EQ(output.samples, input.samples);

    // Destroying the sink removes its pipe, so the name "renamed" finds nothing and the source
    // answers false with silence.
    sink.reset();
    output.fillConstant(-1.0f);
    EXPECT_FALSE(source.produce(out));
    EXPECT_TRUE(output.isSilent());
}

// The source refuses negotiation while its pipe does not exist, and with it the whole graph:
// every block is refused (and negotiated again) until the pipe is there.
TEST(PipeSourceNodeTest, AGraphWhoseSourceNamesNoPipeYetRefusesItsBlocksUntilThePipeExists) {
    const auto receiving = test::startGraph(receivingGraph);
    setPipeID(test::nodeOf<Node>(*receiving, "source"), "later");
    PlanarBlock input(2, 128, 48000, 1.0f);
    PlanarBlock output(2, 128, 48000, -1.0f);
    {
        // The None level keeps the expected refusals out of the test output.
        test::CapturingLogDestination quiet(LogLevel::None);
        EXPECT_FALSE(receiving->processBuffer(nullptr, &output.buffer));
        // A second refusal shows the graph negotiates again on each block rather than failing only
        // once.
        EXPECT_FALSE(receiving->processBuffer(nullptr, &output.buffer));
    }

    const auto sending = test::startGraph(sendingGraph);
    setPipeID(test::nodeOf<Node>(*sending, "sink"), "later");
    // Once a sink holds the name "later", the receiving graph's next block negotiates and carries
    // the data.
    ASSERT_TRUE(sending->processBuffer(&input.buffer, nullptr));
    ASSERT_TRUE(receiving->processBuffer(nullptr, &output.buffer));
    EXPECT_EQ(output.samples, input.samples);
}

TEST(PipeSourceNodeTest, WithoutAPipeIDNegotiationFailsAndBlocksAreSilent) {
    PipeSourceNode source;
    AudioBusFormat format(48000, 1, 16);
    PlanarBlock output(1, 16, 48000, -1.0f);
    AudioBus out(&output.buffer);
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_FALSE(source.setBusFormat(format));
    EXPECT_FALSE(source.produce(out));
    EXPECT_TRUE(output.isSilent());
    const std::vector<std::string> notSet{"[PipeSourceNode] Pipe ID is not set."};
    EXPECT_EQ(log.messages(), notSet);

    log.clear();
    setPipeID(source, "nowhere");
    // A set but absent name also fails negotiation, yet unlike an empty ID it logs nothing.
    EXPECT_FALSE(source.setBusFormat(format));
    EXPECT_TRUE(log.messages().empty());
    // An empty name set again is logged again, once.
    setPipeID(source, "");
    EXPECT_FALSE(source.setBusFormat(format));
    EXPECT_FALSE(source.produce(out));
    EXPECT_EQ(log.messages(), notSet);
}

TEST(PipeSourceNodeTest, AGraphRefusedOnEveryBlockForAnEmptyPipeIDLogsOnce) {
    const auto receiving = test::startGraph(receivingGraph);
    PlanarBlock output(2, 128, 48000);
    test::CapturingLogDestination log(LogLevel::Error);
    for (int block = 0; block < 50; ++block) {
        ASSERT_FALSE(receiving->processBuffer(nullptr, &output.buffer));
    }
    const std::vector<std::string> messages = log.messages();
    // Fifty refused blocks yield exactly two errors, one from the source and one from the graph,
    // so neither is repeated per block.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "[PipeSourceNode] Pipe ID is not set.");
    // rfind at position 0 checks only that the message starts with the graph's prefix, since the
    // rest varies.
    EXPECT_EQ(messages[1].rfind("[AudioGraph] Could not set audio formats for all nodes: ", 0), 0u) << messages[1];
}

} // namespace
} // namespace tessaron
