#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/engine/OfflineGraphRenderer.h"
#include "tessaron/engine/RealTimeGraphRenderer.h"
#include "tessaron/engine/WebSocketAudioEngine.h"
#include "tessaron/graph/Node.h"
#include "tessaron/nodes/analysis/VUMeterNode.h"
#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"
#include "tessaron/nodes/ducking/MusicDuckingNode.h"
#include "tessaron/nodes/dynamics/ClippingDetectorNode.h"
#include "tessaron/nodes/dynamics/NoiseGateNode.h"
#include "tessaron/nodes/gain/GainNode.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/nodes/media/RecorderNode.h"
#include "tessaron/nodes/mixing/MuteNode.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"
#include "tessaron/nodes/resampling/ResampledSourceNode.h"
#include "tessaron/nodes/resampling/ResamplerNode.h"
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

#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const sdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(TessaronBuiltInFactories, BothAreNamedTessaron) {
    EXPECT_EQ(TessaronNodeFactory().getName(), "Tessaron");
    EXPECT_EQ(TessaronAudioEngineFactory().getName(), "Tessaron");
}

const NodeTypeInfo* findType(const std::vector<NodeTypeInfo>& types, const std::string& type) {
    const auto found = std::find_if(types.begin(), types.end(), [&](const NodeTypeInfo& info) { return info.type == type; });
    return found == types.end() ? nullptr : &*found;
}

// A catalogue row as the factory lists it and as its class's getNodeTypeInfo answers it: namespace
// "Tessaron", the row's texts and categories, no configuration descriptors.
struct CatalogueRow {
    std::string type;
    std::string displayName;
    std::string description;
    std::vector<std::string> categories;
    NodeTypeInfo record;
};

void expectCatalogueRows(const std::vector<CatalogueRow>& rows) {
    const std::vector<NodeTypeInfo> types = TessaronNodeFactory().getNodeTypes();
    for (const CatalogueRow& row : rows) {
        const NodeTypeInfo* listed = findType(types, row.type);
        ASSERT_NE(listed, nullptr) << row.type;
        for (const NodeTypeInfo* info : {listed, &row.record}) {
            EXPECT_EQ(info->nameSpace, "Tessaron") << row.type;
            EXPECT_EQ(info->type, row.type);
            EXPECT_EQ(info->displayName, row.displayName) << row.type;
            EXPECT_EQ(info->description, row.description) << row.type;
            EXPECT_EQ(info->categories, row.categories) << row.type;
            EXPECT_TRUE(info->configuration.empty()) << row.type;
        }
    }
}

// The level and generator rows of the catalogue: their records, and a configured creator passing
// the map to the node while a plain one ignores it.
TEST(TessaronBuiltInFactories, TheGainAndGeneratorRowsCarryTheirRecordsAndCreators) {
    const std::vector<CatalogueRow> rows = {
        {"WhiteNoiseGenerator", "White Noise Generator", "Generates white noise.", {"Generation"},
         WhiteNoiseGeneratorNode::getNodeTypeInfo()},
        {"SineGenerator", "Sine Generator", "Generates a sine wave with the given frequency and amplitude.",
         {"Generation"}, SineGeneratorNode::getNodeTypeInfo()},
        {"Gain", "Gain", "Changes the gain of the audio that flows through this node.",
         {"Audio Processing", "Utility"}, GainNode::getNodeTypeInfo()},
    };
    TessaronNodeFactory nodes;
    expectCatalogueRows(rows);

    const TSAnyMap config{{"frequency", TSAny(1000)}, {"amplitude", TSAny(0.5f)}, {"gain", TSAny(0.1f)}};
    const std::unique_ptr<Node> sine(nodes.createNode("SineGenerator", config));
    ASSERT_NE(dynamic_cast<SineGeneratorNode*>(sine.get()), nullptr);
    EXPECT_EQ(TSAny::convert<float>(sine->getValue("frequency").value()), 1000.0f);
    const std::unique_ptr<Node> gain(nodes.createNode("Gain", config));
    ASSERT_NE(dynamic_cast<GainNode*>(gain.get()), nullptr);
    EXPECT_EQ(TSAny::convert<float>(gain->getValue("gain").value()), 1.0f);  // no configuration keys
    const std::unique_ptr<Node> noise(nodes.createNode("WhiteNoiseGenerator", config));
    EXPECT_NE(dynamic_cast<WhiteNoiseGeneratorNode*>(noise.get()), nullptr);
    EXPECT_EQ(nodes.createNode("gain", {}), nullptr);
    EXPECT_EQ(nodes.createNode("Generator", {}), nullptr);  // built in code only, like the synth
    EXPECT_EQ(nodes.createNode("Synth", {}), nullptr);
}

TEST(TessaronBuiltInFactories, NodeRecordsCarryTheCatalogueTexts) {
    struct Row {
        const char* type;
        const char* displayName;
        std::vector<std::string> categories;
        const char* description;
    };
    const std::string processing = "Audio Processing";
    const std::string mixing = "Mixing";
    const std::string utility = "Utility";
    const std::vector<Row> rows = {
        {"MultiChannelToMono", "Multi-Channel to Mono", {processing, mixing},
         "Converts a multi-channel audio bus to a mono audio bus by mixing all input channels."},
        {"BusSelect", "Bus Select", {processing, mixing},
         "Selects and forwards a single audio bus from multiple input audio buses to it's output."},
        {"BusSwitch", "Bus Switch", {processing, mixing},
         "Forwards a single input audio bus to a single output audio bus out of multiple output audio buses."},
        {"ChannelSplitter", "Channel Splitter", {processing, mixing},
         "Splits a multi channel audio bus to multiple mono audio buses."},
        {"Discard", "Discard", {processing},
         "Does no operation, use it for closing open ends in a graph, where you want no processing to happen."},
        {"Mixer", "Mixer", {processing, mixing}, "Mixes multiple audio buses into a single audio bus."},
        {"MonoBusMerger", "Mono Bus Merger", {processing, mixing},
         "Converts n mono audio buses into a single audio bus with n channels."},
        {"MonoToMultiChannel", "Mono to Multi-Channel", {processing, mixing},
         "Converts a mono audio bus to a multi-channel audio bus by copying the mono signal to all output channels."},
        {"Mute", "Mute", {processing, utility}, "Node that mutes and unmutes an audio stream."},
        {"Passthrough", "Passthrough", {processing, utility}, "Passes an audio signal through."},
        {"Silence", "Silence", {"Generation"}, "Puts out silence to all channels."},
        {"BusSplitter", "Bus Splitter", {processing, mixing}, "Splits a single audio bus into multiple audio buses."},
        {"StereoBusMerger", "Stereo Bus Merger", {processing, mixing},
         "Converts n stereo audio buses into a single audio bus with n*2 channels."},
        {"StereoPanner", "Stereo Panner", {processing, mixing},
         "A simple stereo panner node that pans a stereo signal between left and right channels."},
    };
    std::map<std::string, NodeTypeInfo> records;
    for (const NodeTypeInfo& info : TessaronNodeFactory().getNodeTypes()) {
        records[info.type] = info;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        ASSERT_EQ(records.count(row.type), 1u);
        const NodeTypeInfo& info = records[row.type];
        EXPECT_EQ(info.nameSpace, "Tessaron");
        EXPECT_EQ(info.displayName, row.displayName);
        EXPECT_EQ(info.categories, row.categories);
        EXPECT_EQ(info.description, row.description);
        const std::vector<std::string> configurationKeys = test::keysOf(info.configuration);
        if (row.type == std::string("BusSelect")) {
            EXPECT_EQ(configurationKeys, std::vector<std::string>{"numberOfInputs"});
        } else if (row.type == std::string("BusSwitch")) {
            EXPECT_EQ(configurationKeys, std::vector<std::string>{"numberOfOutputs"});
        } else {
            EXPECT_TRUE(configurationKeys.empty());
        }
    }
    const TSAnyMap busSelect = test::mapOf(records["BusSelect"].configuration.getAny("numberOfInputs"));
    EXPECT_EQ(TSAnyMap::mapToJson(busSelect),
              R"({"default":2,"description":"The number of input audio buses to select from.","max":64,"min":2,)"
              R"("name":"Number of Input Buses","type":"int"})");
    const TSAnyMap busSwitch = test::mapOf(records["BusSwitch"].configuration.getAny("numberOfOutputs"));
    EXPECT_EQ(TSAnyMap::mapToJson(busSwitch),
              R"({"default":2,"description":"The number of output audio buses to select from.","max":64,"min":2,)"
              R"("name":"Number of Output Buses","type":"int"})");
}

TEST(TessaronBuiltInFactories, ConfiguredTypesReadTheMapAndPlainTypesIgnoreIt) {
    TessaronNodeFactory nodes;
    const std::unique_ptr<Node> mixer(nodes.createNode("Mixer", {{"numberOfInputs", TSAny(3)}}));
    ASSERT_NE(dynamic_cast<MixerNode*>(mixer.get()), nullptr);
    EXPECT_EQ(mixer->getNumberOfInputs(), 3u);
    const std::unique_ptr<Node> busSwitch(nodes.createNode("BusSwitch", {{"selectedBusIndex", TSAny(1)}}));
    EXPECT_EQ(dynamic_cast<BusSwitchNode&>(*busSwitch).getSelectedBus(), 1u);

    const std::unique_ptr<Node> mute(nodes.createNode("Mute", {{"isMuted", TSAny(true)}, {"numberOfInputs", TSAny(4)}}));
    ASSERT_NE(dynamic_cast<MuteNode*>(mute.get()), nullptr);
    EXPECT_FALSE(dynamic_cast<MuteNode&>(*mute).getIsMuted());
    EXPECT_EQ(mute->getType(), "MuteNode");  // the object factory, not this one, writes the full type ID

    // A constructor's exception reaches the caller.
    EXPECT_THROW(nodes.createNode("Mixer", {{"numberOfInputs", TSAny(0)}}), std::out_of_range);
    EXPECT_THROW(nodes.createNode("BusSelect", {{"numberOfInputs", TSAny("two")}}), std::invalid_argument);
}

TEST(TessaronBuiltInFactories, NodeClassesLeftOutOfTheCatalogueAndOtherSpellingsBuildNothing) {
    TessaronNodeFactory nodes;
    for (const char* type : {"Invert", "Offset", "AdvancedMute", "Crossfader", "mute", "MUTE", "MuteNode",
                             "Tessaron.Mute", ""}) {
        EXPECT_EQ(nodes.createNode(type, {}), nullptr) << type;
    }
}

TEST(TessaronBuiltInFactories, StructureAndResamplingTypesAreListedAndBuiltFromTheirMaps) {
    struct Row {
        const char* type;
        const char* displayName;
        std::vector<std::string> categories;
        std::function<bool(Node*)> isOfClass;
    };
    const std::vector<std::string> processingUtility{"Audio Processing", "Utility"};
    const Row rows[] = {
        {"ResampledSource", "Resampled Source", processingUtility,
         [](Node* node) { return dynamic_cast<ResampledSourceNode*>(node) != nullptr; }},
        {"ResampledSink", "Resampled Sink", processingUtility,
         [](Node* node) { return dynamic_cast<ResampledSinkNode*>(node) != nullptr; }},
        {"Resampler", "Resampler", processingUtility,
         [](Node* node) { return dynamic_cast<ResamplerNode*>(node) != nullptr; }},
        {"SubgraphSource", "Subgraph Source", processingUtility,
         [](Node* node) { return dynamic_cast<SubgraphSourceNode*>(node) != nullptr; }},
        {"SubgraphSink", "Subgraph Sink", processingUtility,
         [](Node* node) { return dynamic_cast<SubgraphSinkNode*>(node) != nullptr; }},
        {"SubgraphProcessor", "Subgraph Processor", processingUtility,
         [](Node* node) { return dynamic_cast<SubgraphProcessorNode*>(node) != nullptr; }},
        {"PipeSink", "Pipe Sink", {"Utility"}, [](Node* node) { return dynamic_cast<PipeSinkNode*>(node) != nullptr; }},
        {"PipeSource", "Pipe Source", {"Utility"},
         [](Node* node) { return dynamic_cast<PipeSourceNode*>(node) != nullptr; }},
    };
    TessaronNodeFactory nodes;
    const std::vector<NodeTypeInfo> records = nodes.getNodeTypes();
    for (const Row& row : rows) {
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&row](const NodeTypeInfo& info) { return info.type == row.type; });
        ASSERT_NE(record, records.end()) << row.type;
        EXPECT_EQ(record->getFQTypeName(), std::string("Tessaron.") + row.type);
        EXPECT_EQ(record->displayName, row.displayName);
        EXPECT_EQ(record->categories, row.categories) << row.type;
        EXPECT_FALSE(record->description.empty()) << row.type;
        EXPECT_TRUE(record->configuration.empty()) << row.type;
        const std::unique_ptr<Node> node(nodes.createNode(row.type, {}));
        EXPECT_TRUE(row.isOfClass(node.get())) << row.type;
    }
    // Configured creators hand the map to the constructor.
    const std::unique_ptr<Node> resampler(nodes.createNode("Resampler", {{"outputSampleRate", TSAny(16000)}}));
    EXPECT_EQ(dynamic_cast<ResamplerNode&>(*resampler).getOutputSampleRate(), 16000u);
}

TEST(TessaronBuiltInFactories, TransportAndEventTypesAreListedAndBuiltFromTheirMaps) {
    struct Row {
        const char* type;
        const char* displayName;
        std::vector<std::string> categories;
        const char* description;
        std::function<bool(Node*)> isOfClass;
    };
    const Row rows[] = {
        {"Counter", "Counter", {"Utility"}, "Counts up from 0 and outputs the current value.",
         [](Node* node) { return dynamic_cast<CounterNode*>(node) != nullptr; }},
        {"Timer", "Timer", {"Utility", "Generation"}, "Emits events at specified time intervals.",
         [](Node* node) { return dynamic_cast<TimerNode*>(node) != nullptr; }},
        {"Timeline", "Timeline", {"Utility", "Music"},
         "A timeline node that can be started, paused, stopped, and looped.",
         [](Node* node) { return dynamic_cast<TimelineNode*>(node) != nullptr; }},
        {"SynchronizedAudioPlayer", "Synchronized Audio Player", {"Generation", "Music"},
         "An audio player node that can be synchronized with a Timeline node.",
         [](Node* node) { return dynamic_cast<SynchronizedAudioPlayerNode*>(node) != nullptr; }},
        {"TimelineQuantizedTrigger", "Timeline Quantized Trigger", {"Music", "Utility"},
         "A node that triggers playback of a connected SynchronizedAudioPlayerNode at quantized intervals based on "
         "BPM and quantization settings.",
         [](Node* node) { return dynamic_cast<TimelineQuantizedTriggerNode*>(node) != nullptr; }},
    };
    TessaronNodeFactory nodes;
    const std::vector<NodeTypeInfo> records = nodes.getNodeTypes();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&row](const NodeTypeInfo& info) { return info.type == row.type; });
        ASSERT_NE(record, records.end());
        EXPECT_EQ(record->getFQTypeName(), std::string("Tessaron.") + row.type);
        EXPECT_EQ(record->displayName, row.displayName);
        EXPECT_EQ(record->categories, row.categories);
        EXPECT_EQ(record->description, row.description);
        EXPECT_TRUE(record->configuration.empty());
        const std::unique_ptr<Node> node(nodes.createNode(row.type, {}));
        EXPECT_TRUE(row.isOfClass(node.get()));
    }
    // Configured creators hand the map to the constructor.
    const std::unique_ptr<Node> timeline(nodes.createNode("Timeline", {{"numberOfOutputs", TSAny(2)}}));
    EXPECT_EQ(timeline->getNumberOfOutputs(), 2u);
    const std::unique_ptr<Node> timer(nodes.createNode("Timer", {{"interval", TSAny(250)}}));
    EXPECT_EQ(dynamic_cast<TimerNode&>(*timer).getInterval(), 250u);
    EXPECT_THROW(nodes.createNode("Timeline", {{"numberOfOutputs", TSAny(0)}}), std::out_of_range);
}

TEST(TessaronBuiltInFactories, PlayerAndRecorderAreListedAndBuiltFromTheirMaps) {
    TessaronNodeFactory nodes;
    const std::vector<NodeTypeInfo> records = nodes.getNodeTypes();
    const auto recordOf = [&records](const std::string& type) {
        return *std::find_if(records.begin(), records.end(),
                             [&type](const NodeTypeInfo& info) { return info.type == type; });
    };
    const NodeTypeInfo player = recordOf("AudioPlayer");
    EXPECT_EQ(player.displayName, "Audio Player");
    EXPECT_EQ(player.categories, (std::vector<std::string>{"Generation", "Music"}));
    EXPECT_EQ(player.description, "AudioNode that plays the loaded audio file.");
    const NodeTypeInfo recorder = recordOf("Recorder");
    EXPECT_EQ(recorder.displayName, "Recorder");
    EXPECT_EQ(recorder.categories, (std::vector<std::string>{"Utility", "Audio Processing"}));
    EXPECT_EQ(recorder.description, "Records the incoming audio data to a file.");
    EXPECT_TRUE(player.configuration.empty());
    EXPECT_TRUE(recorder.configuration.empty());

    const std::unique_ptr<Node> playerNode(nodes.createNode("AudioPlayer", {}));
    ASSERT_NE(dynamic_cast<AudioPlayerNode*>(playerNode.get()), nullptr);
    // Configured: the map reaches the constructor, which describes the node's actions.
    EXPECT_TRUE(playerNode->callAction("play", {}).isSuccess());
    const std::unique_ptr<Node> recorderNode(
        nodes.createNode("Recorder", {{"numberOfRecordedChannels", TSAny(2)}, {"recordingSampleRate", TSAny(16000)}}));
    auto& built = dynamic_cast<RecorderNode&>(*recorderNode);
    EXPECT_EQ(built.getNumberOfRecordedChannels(), 2u);
    EXPECT_EQ(built.getRecordingSampleRate(), 16000u);
}

// The dynamics, analysis and ducking rows: their records, and which creators read the map.
TEST(TessaronBuiltInFactories, TheDynamicsAnalysisAndDuckingRowsCarryTheirRecordsAndCreators) {
    const std::vector<CatalogueRow> rows = {
        {"ClippingDetector", "Clipping Detector",
         "Analyzes the audio and returns whether it was clipping in the last buffer. Accepts mono buffers.",
         {"Audio Processing"}, ClippingDetectorNode::getNodeTypeInfo()},
        {"MusicDucking", "Music Ducking V2",
         "Ducks music signal based on voice signal. Music signal has to be connected to the first input bus, ducking "
         "voice signals have to be connected to the second input bus. Output is the ducked music signal.",
         {"Mixing", "Music"}, MusicDuckingNode::getNodeTypeInfo()},
        {"NoiseGate", "Noise Gate", "Applies a noise gate transform to an input signal.",
         {"Audio Processing", "Effects"}, NoiseGateNode::getNodeTypeInfo()},
        {"VoiceActivityDetector", "Voice Activity Detector",
         "Analyzes the incoming audio and checks whether there was any voice activity.", {"Voice"},
         VoiceActivityDetectorNode::getNodeTypeInfo()},
        {"VUMeter", "VU Meter",
         "Analyzes the audio and returns the RMS power of the signal per buffer. It only accepts mono buffers.",
         {"Analysis", "Utility"}, VUMeterNode::getNodeTypeInfo()},
    };
    TessaronNodeFactory nodes;
    expectCatalogueRows(rows);

    const TSAnyMap config{{"smoothingDurationMs", TSAny(50)}, {"hangoverDuration", TSAny(0.5f)}};
    const std::unique_ptr<Node> meter(nodes.createNode("VUMeter", config));
    ASSERT_NE(dynamic_cast<VUMeterNode*>(meter.get()), nullptr);
    EXPECT_EQ(dynamic_cast<VUMeterNode&>(*meter).getSmoothingDurationMs(), 50.0f);
    const std::unique_ptr<Node> vad(nodes.createNode("VoiceActivityDetector", config));
    ASSERT_NE(dynamic_cast<VoiceActivityDetectorNode*>(vad.get()), nullptr);
    EXPECT_EQ(dynamic_cast<VoiceActivityDetectorNode&>(*vad).getHangoverDuration(), 1.2f);  // plain: map ignored
    const std::unique_ptr<Node> ducking(nodes.createNode("MusicDucking", config));
    ASSERT_NE(dynamic_cast<MusicDuckingNode*>(ducking.get()), nullptr);
    EXPECT_EQ(dynamic_cast<MusicDuckingNode&>(*ducking).getHold(), 2.0f);
    const std::unique_ptr<Node> gate(nodes.createNode("NoiseGate", config));
    EXPECT_NE(dynamic_cast<NoiseGateNode*>(gate.get()), nullptr);
    const std::unique_ptr<Node> clipping(nodes.createNode("ClippingDetector", config));
    EXPECT_NE(dynamic_cast<ClippingDetectorNode*>(clipping.get()), nullptr);
    EXPECT_THROW(nodes.createNode("VUMeter", {{"smoothingDurationMs", TSAny(TSAnyMap())}}), std::exception);
    for (const char* type : {"DuckingManager", "NoiseGateNode", "VuMeter", "Vumeter"}) {
        EXPECT_EQ(nodes.createNode(type, {}), nullptr) << type;
    }
}

TEST(TessaronBuiltInFactories, TheEngineFactoryBuildsItsTypesByTheirExactNamesOnly) {
    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getEngineTypes(), (std::vector<std::string>{"Offline", "Realtime", "Manual", "WebSocket"}));

    const std::unique_ptr<TessaronObject> manual(engines.createEngine("engine1", "Manual", {{"title", TSAny("Desk")}}));
    ASSERT_NE(dynamic_cast<ManualGraphRenderer*>(manual.get()), nullptr);
    EXPECT_EQ(manual->getObjectID(), "engine1");
    // The configuration reaches the engine's constructor unchanged.
    EXPECT_EQ(TSAny::convert<std::string>(manual->getValue("title").value()), "Desk");

    // The long alias builds the same engine.
    for (const char* type : {"Offline", "OfflineGraphRenderer"}) {
        const std::unique_ptr<TessaronObject> offline(
            engines.createEngine("engine3", type, {{"maxNumberOfSecondsToRender", TSAny(2.5)}}));
        ASSERT_NE(dynamic_cast<OfflineGraphRenderer*>(offline.get()), nullptr) << type;
        EXPECT_EQ(TSAny::convert<double>(offline->getValue("maxNumberOfSecondsToRender").value()), 2.5);
    }
    for (const char* type : {"Realtime", "RealTimeGraphRenderer"}) {
        const std::unique_ptr<TessaronObject> realtime(engines.createEngine("engine2", type, {{"title", TSAny("Live")}}));
        ASSERT_NE(dynamic_cast<RealTimeGraphRenderer*>(realtime.get()), nullptr) << type;
        EXPECT_EQ(TSAny::convert<std::string>(realtime->getValue("title").value()), "Live");
    }

    const std::unique_ptr<TessaronObject> webSocket(
        engines.createEngine("engine3", "WebSocket", {{"title", TSAny("Wire")}, {"port", TSAny(0)}}));
    ASSERT_NE(dynamic_cast<WebSocketAudioEngine*>(webSocket.get()), nullptr);
    EXPECT_EQ(TSAny::convert<std::string>(webSocket->getValue("title").value()), "Wire");

    for (const char* type : {"manual", "MANUAL", "ManualGraphRenderer", "Tessaron.Manual", "offline", "realtime",
                             "REALTIME", "Tessaron.Realtime", "websocket", "WebSocketAudioEngine", ""}) {
        EXPECT_EQ(engines.createEngine("engine1", type, {}), nullptr) << type;
    }
}

} // namespace
} // namespace tessaron
