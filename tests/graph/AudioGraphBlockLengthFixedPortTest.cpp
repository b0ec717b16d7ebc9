#include "tessaron/graph/AudioGraph.h"

#include "support/AllocationCounter.h"
#include "support/BuiltInCatalogue.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// Every built-in node type, the WebSocket server among them, which serves on its fixed port.

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphBlockLengthFixedPortTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// The configuration a built-in type needs to pass audio at all; the rest run on their defaults.
const std::map<std::string, std::string> configurationByType = {
    {"ResampledSource", R"({"sampleRate": 16000, "node": {"type": "Tessaron.SineGenerator"}})"},
    {"ResampledSink", R"({"sampleRate": 16000, "node": {"type": "Tessaron.Timer"}})"},
    {"Resampler", R"({"inputSampleRate": 48000, "outputSampleRate": 48000})"},
    {"SubgraphProcessor", R"({"graph": {"nodes": [{"id": "g", "type": "Tessaron.Gain"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "g"},
                        {"sourceNode": "g", "destinationNode": "outputNode"}]}})"},
    {"SubgraphSource", R"({"graph": {"numberOfInputs": 0, "nodes": [{"id": "s", "type": "Tessaron.SineGenerator"}],
        "connections": [{"sourceNode": "s", "destinationNode": "outputNode"}]}})"},
    {"SubgraphSink", R"({"graph": {"numberOfOutputs": 0, "nodes": [{"id": "t", "type": "Tessaron.Timer"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "t"}]}})"},
    {"Timer", R"({"interval": 5, "fireOnStart": true})"},
};

// One built-in node "n" in a graph beside a probe that counts negotiations: in -> probe -> every
// input of n, n(0) -> out; a source as n(0) -> probe -> out; a node without buses beside
// in -> probe -> out. A pipe source reads the pipe of a sink fed from the graph's input.
std::unique_ptr<AudioGraph> graphAround(const std::string& type) {
    const auto found = configurationByType.find(type);
    const std::string configuration = found != configurationByType.end() ? found->second : "{}";
    std::string nodes = R"({"id": "n", "type": "Tessaron.)" + type + R"(", "config": )" + configuration + "}";
    // Built once to read its bus counts, then again with the connections those allow.
    unsigned int inputs = 0;
    unsigned int outputs = 0;
    {
        const auto alone = test::startGraph(R"({"nodes": [)" + nodes + "]}");
        inputs = alone->getNodeByID("n")->getNumberOfInputs();
        outputs = alone->getNodeByID("n")->getNumberOfOutputs();
    }
    nodes += R"(, {"id": "probe", "type": "Test.Passthrough"})";
    std::string connections;
    const auto connect = [&connections](const std::string& from, const std::string& to, unsigned int toBus = 0) {
        connections += std::string(connections.empty() ? "" : ", ") + R"({"sourceNode": ")" + from +
                       R"(", "sourceBusIndex": 0, "destinationNode": ")" + to + R"(", "destinationBusIndex": )" +
                       std::to_string(toBus) + "}";
    };
    if (inputs > 0) {
        connect("inputNode", "probe");
        for (unsigned int bus = 0; bus < inputs; ++bus) {
            connect("probe", "n", bus);
        }
        if (outputs > 0) {
            connect("n", "outputNode");
        }
    } else if (outputs > 0) {
        connect("n", "probe");
        connect("probe", "outputNode");
    } else {
        connect("inputNode", "probe");
        connect("probe", "outputNode");
    }
    if (type == "PipeSource") {
        nodes += R"(, {"id": "feed", "type": "Tessaron.PipeSink"})";
        connect("inputNode", "feed");
    }
    // Four channels for the stereo bus merger's two stereo inputs.
    auto graph = test::startGraph(R"({"maxNumberOfChannels": 4, "nodes": [)" + nodes + R"(], "connections": [)" +
                                  connections + "]}");
    if (type == "PipeSource") {
        const Result<void> named = graph->getNodeByID("n")->setValue(
            "pipeID", graph->getNodeByID("feed")->getValue("pipeID").value());
        if (named.isError()) {
            throw std::runtime_error(named.error().message);
        }
    }
    return graph;
}

class AudioGraphBlockLengthFixedPortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

TEST_F(AudioGraphBlockLengthFixedPortTest, NoBuiltInNodeIsNegotiatedAgainWhenOnlyTheLengthChanges) {
    const std::pair<unsigned int, unsigned int> channelCounts[] = {{2, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 4}};
    int exercised = 0;
    for (const NodeTypeInfo& record : test::builtInNodeRecords()) {
        SCOPED_TRACE(record.type);
        // The first input and output channel counts with which the node passes a block.
        bool ran = false;
        for (const auto& [inputChannels, outputChannels] : channelCounts) {
            const std::unique_ptr<AudioGraph> graph = graphAround(record.type);
            const bool hasInput = graph->isInputNodeConnected();
            const bool hasOutput = graph->isOutputNodeConnected();
            PlanarBlock in[2] = {PlanarBlock(hasInput ? inputChannels : 0, 480, 48000, 0.0f),
                                 PlanarBlock(hasInput ? inputChannels : 0, 481, 48000, 1000.0f)};
            PlanarBlock out[2] = {PlanarBlock(hasOutput ? outputChannels : 0, 480),
                                  PlanarBlock(hasOutput ? outputChannels : 0, 481)};
            // 480 and 481 frames in turn.
            const auto run = [&](int block) {
                return graph->processBuffer(hasInput ? &in[block % 2].buffer : nullptr,
                                            hasOutput ? &out[block % 2].buffer : nullptr);
            };
            if (!run(0)) {
                continue;
            }
            ran = true;
            ++exercised;
            const auto& probe = dynamic_cast<const test::ScalingTestNode&>(*graph->getAudioNodeByID("probe"));
            ASSERT_TRUE(run(1));  // the first change may take what the thread keeps
            test::AllocationCounter allocations;
            for (int block = 2; block < 42; ++block) {
                ASSERT_TRUE(run(block)) << "block " << block;
            }
            EXPECT_EQ(allocations.threadCount(), 0u) << inputChannels << " in, " << outputChannels << " out";
            EXPECT_EQ(probe.counters.formatRequests.load(), 1u) << inputChannels << " in, " << outputChannels << " out";
            break;
        }
        EXPECT_TRUE(ran) << "no channel counts passed a block";
    }
    EXPECT_EQ(exercised, 39);
}

} // namespace
} // namespace tessaron
