/*
 * Exercises built-in audio nodes through the graph machinery. The first test wires each node
 * between a graph's input and output nodes and runs one negotiating block. It then runs 1000
 * steady blocks, expecting no allocations, every block processed, and nothing logged. The second
 * builds a Manual engine from JSON through the SDK singleton and checks that a splitter feeding a
 * mixer doubles every sample. The third builds a nested graph through the factory and checks the
 * order in which a walk reaches nodes and the nodes they hold.
 */
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/nodes/analysis/VUMeterNode.h"
#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"
#include "tessaron/nodes/channels/ChannelSplitterNode.h"
#include "tessaron/nodes/channels/MonoBusMergerNode.h"
#include "tessaron/nodes/channels/MonoToMultiChannelNode.h"
#include "tessaron/nodes/channels/MultiChannelToMonoNode.h"
#include "tessaron/nodes/channels/StereoBusMergerNode.h"
#include "tessaron/nodes/ducking/MusicDuckingNode.h"
#include "tessaron/nodes/dynamics/ClippingDetectorNode.h"
#include "tessaron/nodes/dynamics/NoiseGateNode.h"
#include "tessaron/nodes/elementary/DiscardNode.h"
#include "tessaron/nodes/elementary/InvertNode.h"
#include "tessaron/nodes/elementary/OffsetNode.h"
#include "tessaron/nodes/elementary/PassthroughNode.h"
#include "tessaron/nodes/elementary/SilenceNode.h"
#include "tessaron/nodes/mixing/AdvancedMuteNode.h"
#include "tessaron/nodes/mixing/CrossfaderNode.h"
#include "tessaron/nodes/mixing/MuteNode.h"
#include "tessaron/nodes/mixing/StereoPannerNode.h"
#include "tessaron/nodes/routing/BusSelectNode.h"
#include "tessaron/nodes/routing/BusSplitterNode.h"
#include "tessaron/nodes/routing/BusSwitchNode.h"
#include "tessaron/nodes/routing/MixerNode.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// gtest owns the environment and sets it up before the first test runs. Storing the returned
// pointer only forces the registration during static initialization.
[[maybe_unused]] const auto* const builtInNodesGraphTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Builds a one-entry config map with an unsigned int value. For example, counts("numberOfInputs",
// 2) gives {"numberOfInputs": 2}, which sizes nodes with variable bus counts.
TSAnyMap counts(const char* key, unsigned int value) { return TSAnyMap{{key, TSAny(value)}}; }

TEST(BuiltInNodesGraph, EveryNodeRunsSteadyBlocksWithoutAllocating) {
    // in -> node inputs (each listed bus); node output 0 -> out. A side of 0 channels is left
    // unconnected.
    struct Case {
        const char* name;
        // Allocates a fresh node for each case, so no state carries from one case into the next.
        std::function<AudioNode*()> make;
        // Channel count of the host input block. A value of 0 means the graph is given a null
        // input.
        unsigned int inputChannels;
        // Node input buses that each receive graph input bus 0. An empty list, as for silence,
        // leaves the node with no inputs.
        std::vector<unsigned int> fedInputs;
        // A value of 0 leaves the node's output unconnected, and the host output is passed as
        // null.
        unsigned int outputChannels;
    };
    const std::vector<Case> cases = {
        {"bus select", [] { return new BusSelectNode(); }, 2, {0, 1}, 2},
        {"bus switch", [] { return new BusSwitchNode(); }, 2, {0}, 2},
        {"bus splitter", [] { return new BusSplitterNode(); }, 2, {0}, 2},
        {"mixer", [] { return new MixerNode(counts("numberOfInputs", 2)); }, 2, {0, 1}, 2},
        {"channel splitter", [] { return new ChannelSplitterNode(); }, 2, {0}, 1},
        {"mono bus merger", [] { return new MonoBusMergerNode(TSAnyMap()); }, 1, {0, 1}, 2},
        {"stereo bus merger", [] { return new StereoBusMergerNode(counts("numberOfInputs", 1)); }, 2, {0}, 2},
        {"mono to multi-channel", [] { return new MonoToMultiChannelNode(); }, 1, {0}, 2},
        {"multi-channel to mono", [] { return new MultiChannelToMonoNode(); }, 2, {0}, 1},
        {"passthrough", [] { return new PassthroughNode(); }, 2, {0}, 2},
        {"discard", [] { return new DiscardNode(); }, 2, {0}, 0},
        {"silence", [] { return new SilenceNode(); }, 0, {}, 2},
        {"invert", [] { return new InvertNode(); }, 2, {0}, 2},
        {"offset", [] { return new OffsetNode(0.25f); }, 2, {0}, 2},
        {"mute", [] { return new MuteNode(); }, 2, {0}, 2},
        {"advanced mute", [] { return new AdvancedMuteNode(counts("numberOfBuses", 2)); }, 2, {0, 1}, 2},
        {"crossfader", [] { return new CrossfaderNode(); }, 2, {0, 1}, 2},
        {"stereo panner", [] { return new StereoPannerNode(); }, 2, {0}, 2},
        {"noise gate", [] { return new NoiseGateNode(); }, 2, {0}, 2},
        {"clipping detector", [] { return new ClippingDetectorNode(); }, 1, {0}, 0},
        {"VU meter", [] { return new VUMeterNode(); }, 1, {0}, 0},
        {"voice activity detector", [] { return new VoiceActivityDetectorNode(); }, 1, {0}, 0},
        {"music ducking", [] { return new MusicDuckingNode(); }, 2, {0, 1}, 2},
    };
    // Each case builds its own graph, and SCOPED_TRACE tags any failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioGraph graph;
        AudioNode* node = c.make();
        ASSERT_TRUE(graph.addNode(*node, true).isSuccess());
        for (const unsigned int bus : c.fedInputs) {
            // Every fed bus takes the same graph input bus 0, so a two-input node such as the
            // mixer receives two copies of one signal.
            ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, *node, bus).isSuccess());
        }
        if (c.outputChannels > 0) {
            ASSERT_TRUE(graph.connect(*node, 0u, graph.getOutputNode(), 0u).isSuccess());
        }
        ASSERT_TRUE(graph.start().isSuccess());
        // A zero-channel side still builds a one-channel block so the object exists. The pointers
        // below pass null for that side instead.
        test::PlanarBlock input(c.inputChannels == 0 ? 1 : c.inputChannels, 256);
        test::PlanarBlock output(c.outputChannels == 0 ? 1 : c.outputChannels, 256);
        AudioBuffer<float>* in = c.inputChannels == 0 ? nullptr : &input.buffer;
        AudioBuffer<float>* out = c.outputChannels == 0 ? nullptr : &output.buffer;
        // The first call negotiates formats and may allocate, so it runs before the allocation
        // counter is created.
        ASSERT_TRUE(graph.processBuffer(in, out));  // negotiates

        // Capture starts at Info level, so any message logged during the steady blocks fails the
        // case.
        test::CapturingLogDestination log(LogLevel::Info);
        // Only allocations made after this construction are counted.
        test::AllocationCounter allocations;
        bool allProcessed = true;
        for (int block = 0; block < 1000; ++block) {
            // The call sits on the left of &&, so processing continues on every block even after
            // one block returns false.
            allProcessed = graph.processBuffer(in, out) && allProcessed;
        }
        EXPECT_EQ(allocations.threadCount(), 0u);
        EXPECT_TRUE(allProcessed);
        EXPECT_TRUE(log.messages().empty());
    }
}

// The JSON connections give no bus index on the input and output sides, and the check below relies
// on them carrying both channels.
TEST(BuiltInNodesGraph, ASplitterIntoAMixerDoublesTheSignalInAManualEngine) {
    // in -> splitter(2) -> mixer(2) -> out
    const char* const graphJson = R"({"objectID": "doubling", "nodes": [
        {"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
        {"id": "mix", "type": "Tessaron.Mixer", "config": {"numberOfInputs": 2}}],
      "connections": [
        {"sourceNode": "inputNode", "destinationNode": "split"},
        {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "mix", "destinationBusIndex": 0},
        {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "mix", "destinationBusIndex": 1},
        {"sourceNode": "mix", "destinationNode": "outputNode"}]})";
    TessaronSDK& root = TessaronSDK::getInstance();
    const Result<std::string> created = root.createEngine(
        {{"type", TSAny("Manual")}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(graphJson))}})}});
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    // createEngine returns the engine's ID, which the object store resolves. The reference
    // dynamic_cast throws if the stored object is not a ManualGraphRenderer.
    auto& engine = dynamic_cast<ManualGraphRenderer&>(**TessaronObjectStore::getInstance().findObjectByID(created.value()));
    // Node IDs from the JSON are also registered in the store, so "mix" can be found directly.
    auto& mixer = dynamic_cast<MixerNode&>(**TessaronObjectStore::getInstance().findObjectByID("mix"));
    EXPECT_EQ(mixer.getType(), "Tessaron.Mixer");
    EXPECT_EQ(mixer.getNumberOfInputs(), 2u);

    test::HostBlock input(test::HostLayout::Planar, 2, 256);
    test::HostBlock output(test::HostLayout::Planar, 2, 256);
    // Two offsets check that the second block is computed afresh. Pre-filling the output with -7
    // makes any sample the engine leaves untouched fail the comparison.
    for (const float offset : {0.5f, -3.0f}) {
        input.fillRamps(offset);
        output.fill(-7.0f);
        const Result<TSAny> processed = engine.callAction("process", test::blockParameters(&input, &output));
        ASSERT_TRUE(processed.isSuccess()) << processed.error().message;
        for (unsigned int c = 0; c < 2; ++c) {
            for (unsigned int f = 0; f < 256; ++f) {
                // Summing two equal floats gives exactly twice the value, so exact equality is
                // valid here. For example, 0.5 from each bus yields 1.0.
                ASSERT_EQ(output.at(c, f), 2.0f * input.at(c, f)) << c << "," << f;
            }
        }
    }
    // Destroying the engine through the SDK must succeed, ending the test without leaving the
    // engine alive.
    ASSERT_TRUE(root.destroyEngine(created.value()).isSuccess());
}

TEST(BuiltInNodesGraph, AWalkOverAGraphsNodesReachesEachNodeOnceHoweverItIsHeld) {
    // A subgraph holding a resampled source that wraps a generator, and a resampled sink that
    // wraps a resampled sink that wraps a recorder, beside a node that holds nothing.
    const auto graph = TessaronObjectFactory::createGraph(TSAnyMap::jsonToMap(R"({"nodes": [
        {"id": "sub", "type": "Tessaron.SubgraphProcessor", "config": {"graph": {"nodes": [
            {"id": "source", "type": "Tessaron.ResampledSource",
             "config": {"sampleRate": 16000, "node": {"id": "sine", "type": "Tessaron.SineGenerator"}}},
            {"id": "gain", "type": "Tessaron.Gain"}]}}},
        {"id": "sink", "type": "Tessaron.ResampledSink", "config": {"sampleRate": 24000, "node":
            {"id": "innerSink", "type": "Tessaron.ResampledSink", "config": {"sampleRate": 16000, "node":
                {"id": "recorder", "type": "Tessaron.Recorder"}}}}},
        {"id": "plain", "type": "Tessaron.Passthrough"}]})"), nullptr);
    // Checks that the factory returned a graph before walking it. The nullptr second argument is
    // passed to the factory as given.
    ASSERT_TRUE(graph);
    std::vector<std::string> reached;
    // getNodes lists the graph's own input and output nodes first, then the configured nodes in
    // JSON order.
    for (AudioNode* node : graph->getNodes()) {
        reached.push_back(node->getObjectID());
        // Held nodes are reported depth-first straight after their holder. The subgraph yields its
        // inner input and output nodes, then source and its wrapped sine. Nested sinks likewise
        // yield innerSink before recorder, while plain yields nothing.
        node->visitHeldNodes([&](Node& held) { reached.push_back(held.getObjectID()); });
    }
    // Each held node right after its holder; the inner graph has its own input and output nodes.
    EXPECT_EQ(reached, (std::vector<std::string>{"inputNode", "outputNode", "sub", "inputNode", "outputNode", "source",
                                                 "sine", "gain", "sink", "innerSink", "recorder", "plain"}));
}

} // namespace
} // namespace tessaron
