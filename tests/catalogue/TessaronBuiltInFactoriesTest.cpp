/*
 * Checks the built-in node and engine factories: which type names each one builds, which node
 * class comes back, and whether a creator passes the configuration map to the constructor or
 * ignores it. It also checks that the records listed by the node factory, by each node class and
 * by the SDK root all match the shared catalogue records from test support. recordText turns
 * records into JSON texts, and expectSameRecords compares them as multisets, so order does not
 * matter but duplicates do. Every test builds its own factory except the root test, which reads
 * the singleton SDK that the global environment below sets up.
 */
#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/graph/Node.h"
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
#include "tessaron/nodes/elementary/PassthroughNode.h"
#include "tessaron/nodes/elementary/SilenceNode.h"
#include "tessaron/nodes/gain/GainNode.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/nodes/media/RecorderNode.h"
#include "tessaron/nodes/mixing/MuteNode.h"
#include "tessaron/nodes/mixing/StereoPannerNode.h"
#include "tessaron/nodes/network/WebSocketClientNode.h"
#include "tessaron/nodes/network/WebSocketServerNode.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"
#include "tessaron/nodes/resampling/ResampledSourceNode.h"
#include "tessaron/nodes/resampling/ResamplerNode.h"
#include "tessaron/nodes/routing/BusSelectNode.h"
#include "tessaron/nodes/routing/BusSplitterNode.h"
#include "tessaron/nodes/routing/BusSwitchNode.h"
#include "tessaron/nodes/routing/MixerNode.h"
#include "tessaron/nodes/structure/PipeSinkNode.h"
#include "tessaron/nodes/structure/PipeSourceNode.h"
#include "tessaron/nodes/structure/SubgraphProcessorNode.h"
#include "tessaron/nodes/structure/SubgraphSinkNode.h"
#include "tessaron/nodes/structure/SubgraphSourceNode.h"
#include "tessaron/nodes/transport/CounterNode.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"
#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"
#include "tessaron/nodes/transport/TimerNode.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/BuiltInCatalogue.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registering during static initialisation makes gtest run the environment's setup before any test
// in this program. gtest owns the environment; the pointer is kept only so the call has a variable
// to initialise.
[[maybe_unused]] const auto* const tessaronBuiltInFactoriesTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Both factories answer the same name, and a fresh factory with no configuration is enough to ask
// it.
TEST(TessaronBuiltInFactories, BothAreNamedTessaron) {
    EXPECT_EQ(TessaronNodeFactory().getName(), "Tessaron");
    EXPECT_EQ(TessaronAudioEngineFactory().getName(), "Tessaron");
}

// A configured creator passes the map to the node while a plain one ignores it.
TEST(TessaronBuiltInFactories, TheGainAndGeneratorRowsHandOnTheMapAsTheirCreatorsSay) {
    TessaronNodeFactory nodes;
    // One map serves all three creators: frequency and amplitude suit the sine generator, and its
    // gain key would change GainNode's gain from 1.0 to 0.1 if that creator passed the map on.
    const TSAnyMap config{{"frequency", TSAny(1000)}, {"amplitude", TSAny(0.5f)}, {"gain", TSAny(0.1f)}};
    const std::unique_ptr<Node> sine(nodes.createNode("SineGenerator", config));
    ASSERT_NE(dynamic_cast<SineGeneratorNode*>(sine.get()), nullptr);
    // Reading 1000 back from the sine node shows its creator passed the map; the int in the map is
    // read back as a float.
    EXPECT_EQ(TSAny::convert<float>(sine->getValue("frequency").value()), 1000.0f);
    const std::unique_ptr<Node> gain(nodes.createNode("Gain", config));
    ASSERT_NE(dynamic_cast<GainNode*>(gain.get()), nullptr);
    EXPECT_EQ(TSAny::convert<float>(gain->getValue("gain").value()), 1.0f);  // no configuration keys
    const std::unique_ptr<Node> noise(nodes.createNode("WhiteNoiseGenerator", config));
    // The noise generator's settings are not read back, so only its class is checked.
    EXPECT_NE(dynamic_cast<WhiteNoiseGeneratorNode*>(noise.get()), nullptr);
    // Names are matched exactly, so lower-case gain builds nothing.
    EXPECT_EQ(nodes.createNode("gain", {}), nullptr);
    EXPECT_EQ(nodes.createNode("Generator", {}), nullptr);  // built in code only, like the synth
    EXPECT_EQ(nodes.createNode("Synth", {}), nullptr);
}

// Serialises a record through its map form, so two records compare equal only when every field in
// the JSON text matches.
std::string recordText(const NodeTypeInfo& info) {
    return TSAnyMap::mapToJson(info.toMap());
}

// Records as JSON texts, compared as sets: the registry's own order is not registration order.
void expectSameRecords(const std::vector<std::string>& listed, const std::vector<NodeTypeInfo>& expected) {
    // A multiset keeps duplicates and is sorted, which std::set_difference needs; a record listed
    // twice but expected once lands in unexpected.
    const std::multiset<std::string> actual(listed.begin(), listed.end());
    std::multiset<std::string> wanted;
    for (const NodeTypeInfo& info : expected) {
        wanted.insert(recordText(info));
    }
    // missing collects expected texts that the listing lacks, and unexpected collects listed texts
    // that were not expected, so one changed field in a record shows up once in each.
    std::vector<std::string> missing;
    std::set_difference(wanted.begin(), wanted.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::vector<std::string> unexpected;
    std::set_difference(actual.begin(), actual.end(), wanted.begin(), wanted.end(), std::back_inserter(unexpected));
    // Comparing with empty vectors makes a failure print the offending JSON texts rather than just
    // a count.
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    // 39 is the number of built-in node records, and this check catches a record dropped from both
    // the listing and the expectation, which the two differences would miss.
    EXPECT_EQ(listed.size(), 39u);
}

TEST(TessaronBuiltInFactories, TheNodeFactoryListsExactlyTheCatalogueRecords) {
    std::vector<std::string> listed;
    for (const NodeTypeInfo& info : TessaronNodeFactory().getNodeTypes()) {
        listed.push_back(recordText(info));
    }
    expectSameRecords(listed, test::builtInNodeRecords());
}

// Each class's own record function answers its catalogue row, without a factory.
TEST(TessaronBuiltInFactories, EachNodeClassAnswersItsCatalogueRecord) {
    // Each class's static record function is called directly, one entry for each of the 39 node
    // classes, in an order unlike the catalogue's that the set comparison makes irrelevant.
    const std::vector<NodeTypeInfo> records = {
        MultiChannelToMonoNode::getNodeTypeInfo(),
        BusSelectNode::getNodeTypeInfo(),
        BusSwitchNode::getNodeTypeInfo(),
        ChannelSplitterNode::getNodeTypeInfo(),
        ClippingDetectorNode::getNodeTypeInfo(),
        CounterNode::getNodeTypeInfo(),
        DiscardNode::getNodeTypeInfo(),
        MusicDuckingNode::getNodeTypeInfo(),
        MixerNode::getNodeTypeInfo(),
        MonoBusMergerNode::getNodeTypeInfo(),
        MonoToMultiChannelNode::getNodeTypeInfo(),
        MuteNode::getNodeTypeInfo(),
        NoiseGateNode::getNodeTypeInfo(),
        PassthroughNode::getNodeTypeInfo(),
        ResampledSourceNode::getNodeTypeInfo(),
        ResampledSinkNode::getNodeTypeInfo(),
        ResamplerNode::getNodeTypeInfo(),
        SilenceNode::getNodeTypeInfo(),
        BusSplitterNode::getNodeTypeInfo(),
        TimerNode::getNodeTypeInfo(),
        StereoBusMergerNode::getNodeTypeInfo(),
        StereoPannerNode::getNodeTypeInfo(),
        SubgraphSourceNode::getNodeTypeInfo(),
        SubgraphSinkNode::getNodeTypeInfo(),
        SubgraphProcessorNode::getNodeTypeInfo(),
        VoiceActivityDetectorNode::getNodeTypeInfo(),
        WhiteNoiseGeneratorNode::getNodeTypeInfo(),
        SineGeneratorNode::getNodeTypeInfo(),
        GainNode::getNodeTypeInfo(),
        PipeSinkNode::getNodeTypeInfo(),
        PipeSourceNode::getNodeTypeInfo(),
        WebSocketClientNode::getNodeTypeInfo(),
        WebSocketServerNode::getNodeTypeInfo(),
        AudioPlayerNode::getNodeTypeInfo(),
        RecorderNode::getNodeTypeInfo(),
        TimelineNode::getNodeTypeInfo(),
        SynchronizedAudioPlayerNode::getNodeTypeInfo(),
        TimelineQuantizedTriggerNode::getNodeTypeInfo(),
        VUMeterNode::getNodeTypeInfo(),
    };
    std::vector<std::string> listed;
    for (const NodeTypeInfo& info : records) {
        listed.push_back(recordText(info));
    }
    expectSameRecords(listed, test::builtInNodeRecords());
}

// After initialisation the root lists what the built-in factories offer, and nothing else.
TEST(TessaronBuiltInFactories, TheRootListsTheBuiltInEngineAndNodeTypes) {
    // The singleton was initialised by the global environment, so its registry already holds the
    // built-in factories.
    TessaronSDK& root = TessaronSDK::getInstance();
    std::vector<std::string> engineTypes;
    // callAction returns a result whose value is a vector of TSAny, and each entry is converted to
    // a type name string.
    for (const TSAny& type : TSAny::convert<TSAnyVector>(root.callAction("getEngineTypes", {}).value())) {
        engineTypes.push_back(TSAny::convert<std::string>(type));
    }
    std::vector<std::string> expectedEngineTypes;
    // The root prefixes each engine type with the factory name, so Manual is expected as
    // Tessaron.Manual; the vectors compare in order, so the root must list engines in the
    // factory's order.
    for (const std::string& type : test::builtInEngineTypes()) {
        expectedEngineTypes.push_back("Tessaron." + type);
    }
    EXPECT_EQ(engineTypes, expectedEngineTypes);

    std::vector<std::string> listed;
    for (const TSAny& record : TSAny::convert<TSAnyVector>(root.callAction("getNodeTypes", {}).value())) {
        // Node records arrive as TSAny values, and test::mapOf turns each into a map so it
        // serialises the same way recordText does for the expected side.
        listed.push_back(TSAnyMap::mapToJson(test::mapOf(record)));
    }
    expectSameRecords(listed, test::builtInNodeRecords());
}

TEST(TessaronBuiltInFactories, ConfiguredTypesReadTheMapAndPlainTypesIgnoreIt) {
    TessaronNodeFactory nodes;
    // Mixer's creator passes the map, so numberOfInputs 3 gives three inputs.
    const std::unique_ptr<Node> mixer(nodes.createNode("Mixer", {{"numberOfInputs", TSAny(3)}}));
    ASSERT_NE(dynamic_cast<MixerNode*>(mixer.get()), nullptr);
    EXPECT_EQ(mixer->getNumberOfInputs(), 3u);
    const std::unique_ptr<Node> busSwitch(nodes.createNode("BusSwitch", {{"selectedBusIndex", TSAny(1)}}));
    // The reference form of dynamic_cast throws std::bad_cast on a wrong class, which gtest
    // reports as a failure of this test.
    EXPECT_EQ(dynamic_cast<BusSwitchNode&>(*busSwitch).getSelectedBus(), 1u);

    // The map asks for a muted node with four inputs, but Mute's creator does not pass it on, so
    // the flag stays false.
    const std::unique_ptr<Node> mute(nodes.createNode("Mute", {{"isMuted", TSAny(true)}, {"numberOfInputs", TSAny(4)}}));
    ASSERT_NE(dynamic_cast<MuteNode*>(mute.get()), nullptr);
    EXPECT_FALSE(dynamic_cast<MuteNode&>(*mute).getIsMuted());
    EXPECT_EQ(mute->getType(), "MuteNode");  // the object factory, not this one, writes the full type ID

    // A constructor's exception reaches the caller.
    EXPECT_THROW(nodes.createNode("Mixer", {{"numberOfInputs", TSAny(0)}}), std::out_of_range);
    // Text where a count is expected makes BusSelect's constructor throw std::invalid_argument,
    // just as 0 inputs makes Mixer's throw std::out_of_range.
    EXPECT_THROW(nodes.createNode("BusSelect", {{"numberOfInputs", TSAny("two")}}), std::invalid_argument);
}

TEST(TessaronBuiltInFactories, NodeClassesLeftOutOfTheCatalogueAndOtherSpellingsBuildNothing) {
    TessaronNodeFactory nodes;
    // None of these names builds a node: Invert, Offset, AdvancedMute and Crossfader are left out
    // of the catalogue, and this factory takes the bare name only, not other letter case, the
    // class suffix, the Tessaron prefix or an empty string.
    for (const char* type : {"Invert", "Offset", "AdvancedMute", "Crossfader", "mute", "MUTE", "MuteNode",
                             "Tessaron.Mute", ""}) {
        EXPECT_EQ(nodes.createNode(type, {}), nullptr) << type;
    }
}

TEST(TessaronBuiltInFactories, StructureAndResamplingTypesAreBuiltAsTheirClasses) {
    // Each row pairs a type name with a class check; dynamic_cast of a null pointer gives null, so
    // a name that builds nothing fails the check instead of crashing.
    struct Row {
        const char* type;
        std::function<bool(Node*)> isOfClass;
    };
    const Row rows[] = {
        {"ResampledSource", [](Node* node) { return dynamic_cast<ResampledSourceNode*>(node) != nullptr; }},
        {"ResampledSink", [](Node* node) { return dynamic_cast<ResampledSinkNode*>(node) != nullptr; }},
        {"Resampler", [](Node* node) { return dynamic_cast<ResamplerNode*>(node) != nullptr; }},
        {"SubgraphSource", [](Node* node) { return dynamic_cast<SubgraphSourceNode*>(node) != nullptr; }},
        {"SubgraphSink", [](Node* node) { return dynamic_cast<SubgraphSinkNode*>(node) != nullptr; }},
        {"SubgraphProcessor", [](Node* node) { return dynamic_cast<SubgraphProcessorNode*>(node) != nullptr; }},
        {"PipeSink", [](Node* node) { return dynamic_cast<PipeSinkNode*>(node) != nullptr; }},
        {"PipeSource", [](Node* node) { return dynamic_cast<PipeSourceNode*>(node) != nullptr; }},
    };
    TessaronNodeFactory nodes;
    for (const Row& row : rows) {
        const std::unique_ptr<Node> node(nodes.createNode(row.type, {}));
        EXPECT_TRUE(row.isOfClass(node.get())) << row.type;
    }
    // Configured creators hand the map to the constructor.
    const std::unique_ptr<Node> resampler(nodes.createNode("Resampler", {{"outputSampleRate", TSAny(16000)}}));
    // Reading 16000 back through the resampler's own getter shows the map reached its constructor.
    EXPECT_EQ(dynamic_cast<ResamplerNode&>(*resampler).getOutputSampleRate(), 16000u);
}

TEST(TessaronBuiltInFactories, TransportAndEventTypesAreBuiltAsTheirClassesFromTheirMaps) {
    struct Row {
        const char* type;
        std::function<bool(Node*)> isOfClass;
    };
    const Row rows[] = {
        {"Counter", [](Node* node) { return dynamic_cast<CounterNode*>(node) != nullptr; }},
        {"Timer", [](Node* node) { return dynamic_cast<TimerNode*>(node) != nullptr; }},
        {"Timeline", [](Node* node) { return dynamic_cast<TimelineNode*>(node) != nullptr; }},
        {"SynchronizedAudioPlayer",
         [](Node* node) { return dynamic_cast<SynchronizedAudioPlayerNode*>(node) != nullptr; }},
        {"TimelineQuantizedTrigger",
         [](Node* node) { return dynamic_cast<TimelineQuantizedTriggerNode*>(node) != nullptr; }},
    };
    TessaronNodeFactory nodes;
    for (const Row& row : rows) {
        // SCOPED_TRACE names the row in any failure inside the loop body, the job the streamed
        // type name does in the earlier table.
        SCOPED_TRACE(row.type);
        const std::unique_ptr<Node> node(nodes.createNode(row.type, {}));
        EXPECT_TRUE(row.isOfClass(node.get()));
    }
    // Configured creators hand the map to the constructor.
    const std::unique_ptr<Node> timeline(nodes.createNode("Timeline", {{"numberOfOutputs", TSAny(2)}}));
    EXPECT_EQ(timeline->getNumberOfOutputs(), 2u);
    const std::unique_ptr<Node> timer(nodes.createNode("Timer", {{"interval", TSAny(250)}}));
    // The interval reads back as 250, so the timer's creator takes the int from the map.
    EXPECT_EQ(dynamic_cast<TimerNode&>(*timer).getInterval(), 250u);
    // numberOfOutputs 0 makes the timeline's constructor throw std::out_of_range, and the
    // exception passes through createNode.
    EXPECT_THROW(nodes.createNode("Timeline", {{"numberOfOutputs", TSAny(0)}}), std::out_of_range);
}

TEST(TessaronBuiltInFactories, PlayerAndRecorderAreBuiltFromTheirMaps) {
    TessaronNodeFactory nodes;
    const std::unique_ptr<Node> playerNode(nodes.createNode("AudioPlayer", {}));
    ASSERT_NE(dynamic_cast<AudioPlayerNode*>(playerNode.get()), nullptr);
    // Configured: the map reaches the constructor, which describes the node's actions.
    EXPECT_TRUE(playerNode->callAction("play", {}).isSuccess());
    const std::unique_ptr<Node> recorderNode(
        nodes.createNode("Recorder", {{"numberOfRecordedChannels", TSAny(2)}, {"recordingSampleRate", TSAny(16000)}}));
    // If the node is not a RecorderNode, the reference cast throws; otherwise both getters show
    // that the channel count and sample rate reached the constructor.
    auto& built = dynamic_cast<RecorderNode&>(*recorderNode);
    EXPECT_EQ(built.getNumberOfRecordedChannels(), 2u);
    EXPECT_EQ(built.getRecordingSampleRate(), 16000u);
}

// Which of the dynamics, analysis and ducking creators read the map.
TEST(TessaronBuiltInFactories, TheDynamicsAnalysisAndDuckingCreatorsReadTheMapOrNot) {
    TessaronNodeFactory nodes;
    // One map serves all five creators: smoothingDurationMs is the VU meter's key and
    // hangoverDuration the voice detector's, so each creator that reads the map is tested on the
    // key it would use.
    const TSAnyMap config{{"smoothingDurationMs", TSAny(50)}, {"hangoverDuration", TSAny(0.5f)}};
    const std::unique_ptr<Node> meter(nodes.createNode("VUMeter", config));
    ASSERT_NE(dynamic_cast<VUMeterNode*>(meter.get()), nullptr);
    // 50 from the map replaces the meter's default, which shows the VU meter's creator passes the
    // map on.
    EXPECT_EQ(dynamic_cast<VUMeterNode&>(*meter).getSmoothingDurationMs(), 50.0f);
    const std::unique_ptr<Node> vad(nodes.createNode("VoiceActivityDetector", config));
    ASSERT_NE(dynamic_cast<VoiceActivityDetectorNode*>(vad.get()), nullptr);
    EXPECT_EQ(dynamic_cast<VoiceActivityDetectorNode&>(*vad).getHangoverDuration(), 1.2f);  // plain: map ignored
    const std::unique_ptr<Node> ducking(nodes.createNode("MusicDucking", config));
    ASSERT_NE(dynamic_cast<MusicDuckingNode*>(ducking.get()), nullptr);
    // The map holds no hold key, so 2.0 is the ducking node's default whether or not its creator
    // reads the map.
    EXPECT_EQ(dynamic_cast<MusicDuckingNode&>(*ducking).getHold(), 2.0f);
    const std::unique_ptr<Node> gate(nodes.createNode("NoiseGate", config));
    // The noise gate and the clipping detector are checked only for their class.
    EXPECT_NE(dynamic_cast<NoiseGateNode*>(gate.get()), nullptr);
    const std::unique_ptr<Node> clipping(nodes.createNode("ClippingDetector", config));
    EXPECT_NE(dynamic_cast<ClippingDetectorNode*>(clipping.get()), nullptr);
    // A nested map where a number is expected makes the VU meter's creator throw, and any
    // std::exception type is accepted.
    EXPECT_THROW(nodes.createNode("VUMeter", {{"smoothingDurationMs", TSAny(TSAnyMap())}}), std::exception);
    // These are near misses: another class's name, the class suffix, and other letter case of
    // VUMeter.
    for (const char* type : {"DuckingManager", "NoiseGateNode", "VuMeter", "Vumeter"}) {
        EXPECT_EQ(nodes.createNode(type, {}), nullptr) << type;
    }
}

} // namespace
} // namespace tessaron
