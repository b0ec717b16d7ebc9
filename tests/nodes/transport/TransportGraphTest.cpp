#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/engine/OfflineGraphRenderer.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/nodes/transport/CounterNode.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"
#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"
#include "tessaron/sdk/Tessaron.h"

#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include "support/AllocationCounter.h"
#include "support/EventRecorder.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/NodeHarness.h"
#include "support/PlanarBlock.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaron {

// Moves a fired trigger's count on, as if it had counted that long: a day at 192000 Hz is too
// many frames to run through in a test.
struct TimelineQuantizedTriggerNodeProbe {
    static void setCount(TimelineQuantizedTriggerNode& trigger, std::int64_t count) { trigger.triggerCounter.store(count); }
};

namespace {

[[maybe_unused]] const auto* const transportGraphTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// timeline(bus 0) -> trigger(120 bpm: a beat every 24000 frames) -> player -> out;
// timeline(bus 1) -> timer; timeline buses 2 and 3 unconnected. The player has loaded a mono ramp
// of 48000 frames (frame f holds f).
class ClipGraph {
public:
    ClipGraph()
        : graph(test::startGraph(R"({"nodes": [
            {"id": "timeline", "type": "Tessaron.Timeline"},
            {"id": "trigger", "type": "Tessaron.TimelineQuantizedTrigger"},
            {"id": "player", "type": "Tessaron.SynchronizedAudioPlayer"},
            {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 5}}],
          "connections": [
            {"sourceNode": "timeline", "sourceBusIndex": 0, "destinationNode": "trigger"},
            {"sourceNode": "timeline", "sourceBusIndex": 1, "destinationNode": "timer"},
            {"sourceNode": "trigger", "destinationNode": "player"},
            {"sourceNode": "player", "destinationNode": "outputNode"}]})")),
          timeline(test::nodeOf<TimelineNode>(*graph, "timeline")),
          trigger(test::nodeOf<TimelineQuantizedTriggerNode>(*graph, "trigger")),
          player(test::nodeOf<SynchronizedAudioPlayerNode>(*graph, "player")) {
        const std::string clip = directory.file("clip.wav");
        test::writeRampWav(clip, 1, 48000, 48000);
        EXPECT_TRUE(
            player.callAction("load", {{"audioFilePath", TSAny(clip)}, {"codec", TSAny("wav")}}).isSuccess());
        EXPECT_TRUE(trigger.setValue("bpm", TSAny(120)).isSuccess());
    }

    test::TemporaryDirectory directory;
    const std::unique_ptr<AudioGraph> graph;
    TimelineNode& timeline;
    TimelineQuantizedTriggerNode& trigger;
    SynchronizedAudioPlayerNode& player;
};

TEST(TransportGraph, AClipStartsExactlyOnTheBoundaryAfterPlay) {
    ClipGraph clip;
    const auto& graph = clip.graph;
    auto& trigger = clip.trigger;
    ASSERT_TRUE(clip.timeline.callAction("start", {}).isSuccess());

    // 512-frame blocks: the boundary at 48000 falls inside a block (frame 384 of block 93).
    constexpr unsigned int frames = 512;
    test::PlanarBlock out(2, frames);
    std::vector<float> played;  // channel 0 by timeline frame
    const auto runBlocks = [&](unsigned int count) {
        for (unsigned int b = 0; b < count; ++b) {
            ASSERT_TRUE(graph->processBuffer(nullptr, &out.buffer));
            EXPECT_EQ(out.samples[1], out.samples[0]);  // a mono clip on both channels
            played.insert(played.end(), out.samples[0].begin(), out.samples[0].end());
        }
    };
    runBlocks(59);  // the timeline is past 30000
    EXPECT_TRUE(TSAny::convert<bool>(trigger.callAction("play", {}).value()));
    runBlocks(40);
    ASSERT_GT(played.size(), 49000u);
    EXPECT_EQ(std::vector<float>(played.begin(), played.begin() + 48001), std::vector<float>(48001, 0.0f));
    for (unsigned int frame = 48000; frame < played.size(); ++frame) {
        ASSERT_EQ(played[frame], static_cast<float>(frame - 48000)) << "timeline frame " << frame;
    }

    // Steady blocks, with the timer ticking into no listener, allocate nothing.
    test::AllocationCounter allocations;
    for (int b = 0; b < 200; ++b) {
        graph->processBuffer(nullptr, &out.buffer);
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
}

TEST(TransportGraph, APlayerHoldsTheFilesFirstFrameWhileItsPositionStaysAtZero) {
    ClipGraph clip;
    ASSERT_TRUE(clip.player.setValue("startOffset", TSAny(0.5)).isSuccess());  // the first frame holds 24000
    auto& timeline = clip.timeline;
    auto& player = clip.player;

    test::PlanarBlock out(2, 512);
    const auto block = [&] {
        EXPECT_TRUE(clip.graph->processBuffer(nullptr, &out.buffer));
        return out.samples[0];
    };
    const std::vector<float> held(512, 24000.0f);
    EXPECT_EQ(block(), held);  // the timeline stopped
    timeline.start();
    for (int b = 0; b < 200; ++b) {  // past several beats, the trigger never armed
        ASSERT_EQ(block(), held) << "block " << b;
    }
    timeline.pause();
    EXPECT_EQ(block(), held);
    ASSERT_TRUE(player.setValue("offset", TSAny(0.1)).isSuccess());  // position 0 is before the file
    EXPECT_EQ(block(), std::vector<float>(512, 0.0f));
}

// timeline -> player, and timeline -> trigger(120 bpm, a boundary every half second) -> player,
// called block by block; the player has a ramp file (frame f holds f) moved `seconds` along by its
// offset, so every output sample names the file frame it came from. Far along, a float position
// holds only every 2nd, 4th... frame: the player must still step one file frame per frame, and
// the trigger must fire on the exact frame of the boundary.
TEST(TransportGraph, APlayerFarAlongStepsOneFileFramePerFrameBehindATimelineAndATrigger) {
    struct Case {
        std::uint32_t rate;
        float seconds;  // a whole number, so a seek lands exactly on seconds x rate
    };
    constexpr unsigned int frames = 448;  // the boundary falls inside a block at both rates
    test::TemporaryDirectory directory;
    for (const Case c : {Case{48000, 100}, Case{48000, 350}, Case{48000, 3600}, Case{48000, 86400},
                         Case{192000, 100}, Case{192000, 350}, Case{192000, 3600}, Case{192000, 86400}}) {
        for (const bool throughTrigger : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.rate << " Hz"
                                            << (throughTrigger ? ", through a trigger" : ""));
            const auto far = static_cast<std::int64_t>(c.seconds) * c.rate;
            TimelineNode timeline(TSAnyMap{{"numberOfOutputs", TSAny(1u)}});
            AudioBusFormatVector timelineFormats(1);
            timelineFormats.getBusFormat(0) = AudioBusFormat(c.rate, 2, frames);
            ASSERT_TRUE(timeline.setBusFormats(timelineFormats));
            TimelineQuantizedTriggerNode trigger;
            SynchronizedAudioPlayerNode player;
            player.setIsRealtime(false);
            for (AudioProcessorNode* node : std::initializer_list<AudioProcessorNode*>{&trigger, &player}) {
                AudioBusFormatVector inputs(1);
                AudioBusFormatVector outputs(1);
                inputs.getBusFormat(0) = AudioBusFormat(c.rate, 2, frames);
                ASSERT_TRUE(node->setBusFormats(inputs, outputs));
            }
            const std::string ramp = directory.file("ramp.wav");
            test::writeRampWav(ramp, 1, 4 * frames, c.rate);
            player.load(ramp, Codec::Wav);
            trigger.setBpm(120);
            ASSERT_TRUE(trigger.setQuantization(1.0));  // a bar: 2 s

            test::BusBlocks positions({2}, frames);
            test::BusBlocks triggered({2}, frames);
            test::BusBlocks played({2}, frames);
            const auto block = [&] {
                EXPECT_TRUE(timeline.produce(positions.list()));
                AudioBus* into = &positions.bus(0);
                if (throughTrigger) {
                    EXPECT_TRUE(trigger.process(positions.bus(0), triggered.bus(0)));
                    into = &triggered.bus(0);
                }
                EXPECT_TRUE(player.process(*into, played.bus(0)));
            };
            timeline.start();
            if (throughTrigger) {
                // Armed a second before the boundary at `far` (after the jump there, which crosses
                // boundaries too): the count starts on that very frame.
                ASSERT_TRUE(timeline.callAction("setPosition", {{"position", TSAny(c.seconds - 1.0f)}}).isSuccess());
                block();
                ASSERT_TRUE(trigger.play());
                std::int64_t first = far - c.rate + frames;
                std::int64_t fired = -1;
                while (fired < 0 && first < far + frames) {
                    block();
                    for (unsigned int f = 0; f < frames; ++f) {
                        const std::vector<std::vector<float>>& count = triggered[0].samples;
                        if (nodes::readPosition(count[0][f], count[1][f]) == 1.0) {
                            fired = first + f - 1;
                        }
                    }
                    first += frames;
                }
                EXPECT_EQ(fired, far);
                TimelineQuantizedTriggerNodeProbe::setCount(trigger, far);
            } else {
                ASSERT_TRUE(timeline.callAction("setPosition", {{"position", TSAny(c.seconds)}}).isSuccess());
            }
            // The count or the timeline is at `far` from the next block on: file frame 0.
            ASSERT_TRUE(player.setValue("offset", TSAny(static_cast<double>(c.seconds))).isSuccess());
            std::vector<float> heard;
            for (int b = 0; b < 3; ++b) {
                block();
                heard.insert(heard.end(), played[0].samples[0].begin(), played[0].samples[0].end());
            }
            std::vector<float> ramped(heard.size());
            for (std::size_t f = 0; f < ramped.size(); ++f) {
                ramped[f] = static_cast<float>(f);
            }
            EXPECT_EQ(heard, ramped);
        }
    }
}

// timeline -> out
constexpr char timelineGraph[] = R"({"numberOfOutputs": 1,
    "nodes": [{"id": "timeline", "type": "Tessaron.Timeline", "config": {"numberOfOutputs": 1}}],
    "connections": [{"sourceNode": "timeline", "destinationNode": "outputNode"}]})";

// A transport action posted in the gap before a block (0: before the first block, when the
// timeline has no rate yet).
struct GapAction {
    unsigned int beforeBlock;
    const char* action;
    double seconds;  // setPosition only
};

struct SeekCase {
    const char* name;
    std::vector<GapAction> actions;
    unsigned int blocks;  // of 10 ms at 48000 Hz
};

void postActions(TimelineNode& timeline, const std::vector<GapAction>& actions, unsigned int gap) {
    for (const GapAction& posted : actions) {
        if (posted.beforeBlock != gap) {
            continue;
        }
        const TSAnyMap params = std::string(posted.action) == "setPosition"
                                    ? TSAnyMap{{"position", TSAny(posted.seconds)}}
                                    : TSAnyMap();
        EXPECT_TRUE(timeline.callAction(posted.action, params).isSuccess()) << posted.action;
    }
}

// The timeline's position after the case's blocks, run by a Manual engine.
float positionAfterManualBlocks(const SeekCase& c) {
    ManualGraphRenderer engine("", TSAnyMap{{"graph", TSAny(TSAnyMap(timelineGraph))}});
    const std::string graphID = TSAny::convert<std::string>(engine.getValue("graph").value());
    const auto& graph = dynamic_cast<AudioGraph&>(**TessaronObjectStore::getInstance().findObjectByID(graphID));
    auto& timeline = test::nodeOf<TimelineNode>(graph, "timeline");
    test::HostBlock out(test::HostLayout::Planar, 2, 480);
    for (unsigned int block = 0; block < c.blocks; ++block) {
        postActions(timeline, c.actions, block);
        EXPECT_TRUE(engine.callAction("process", test::blockParameters(nullptr, &out)).isSuccess());
    }
    return timeline.getPosition();
}

// The same by an Offline render: the gaps after the first block are those between the render's
// progress calls.
float positionAfterOfflineRender(const SeekCase& c, const std::string& outputPath) {
    const std::unique_ptr<AudioGraph> graph =
        TessaronObjectFactory::createGraph(TSAnyMap::jsonToMap(timelineGraph), nullptr);
    auto& timeline = test::nodeOf<TimelineNode>(*graph, "timeline");
    OfflineGraphRenderer renderer;
    renderer.setSampleRate(48000);
    renderer.setBufferDurationMs(10);
    renderer.setMaxNumberOfSecondsToRender(c.blocks / 100.0);
    std::function<void(std::uint32_t)> afterBlock = [&](std::uint32_t block) {
        postActions(timeline, c.actions, block + 1);
    };
    renderer.setUserPointer(&afterBlock);
    renderer.setProgressUpdateFunction([](std::uint32_t block, void* user) {
        (*static_cast<std::function<void(std::uint32_t)>*>(user))(block);
    });
    postActions(timeline, c.actions, 0);
    const Result<void> rendered =
        renderer.process(*graph, {}, {OfflineGraphRenderer::AudioFile(outputPath, Codec::Wav, 2)});
    EXPECT_TRUE(rendered.isSuccess()) << test::errorOf(rendered);
    return timeline.getPosition();
}

TEST(TransportGraph, ASeekIsKeptBesideAStartInTheSameGapAndBeforeTheRateIsKnown) {
    // Every case seeks to 0.3 s and then plays 10 blocks of 10 ms: 0.4 s.
    const std::vector<SeekCase> cases = {
        {"a seek then a start before the first block", {{0, "setPosition", 0.3}, {0, "start", 0}}, 10},
        {"a seek then a start in one gap", {{1, "setPosition", 0.3}, {1, "start", 0}}, 11},
        {"a start then a seek in one gap", {{1, "start", 0}, {1, "setPosition", 0.3}}, 11},
        {"a seek before the first block, a start after it", {{0, "setPosition", 0.3}, {1, "start", 0}}, 11},
        {"a seek, a block, a start", {{1, "setPosition", 0.3}, {2, "start", 0}}, 12},
    };
    test::TemporaryDirectory directory;
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(positionAfterManualBlocks(c), 0.4f) << "Manual";
        EXPECT_FLOAT_EQ(positionAfterOfflineRender(c, directory.file("timeline.wav")), 0.4f) << "Offline";
    }
}

TEST(TransportGraph, ATimerDataConnectionCountsTicks) {
    // in -> timer; timer "tick" -> counter "increment"
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 100, "eventData": "beat"}},
        {"id": "counter", "type": "Tessaron.Counter"}],
      "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}],
      "dataConnections": [{"source": "timer/events/tick", "destination": "counter/actions/increment"}]})");
    auto& counter = test::nodeOf<CounterNode>(*graph, "counter");
    const test::EventRecorder recorder;
    ASSERT_TRUE(Tessaron::addEventListener(counter.getURI(), "valueChanged", recorder.callback()).isSuccess());

    test::PlanarBlock in(1, 480);
    for (int b = 0; b < 50; ++b) {
        ASSERT_TRUE(graph->processBuffer(&in.buffer, nullptr));
    }
    EXPECT_EQ(counter.getCount(), 5);
    EXPECT_EQ(TSAny::convert<int>(Tessaron::getValue(counter.getURI(), "value").value()), 5);
    std::vector<int> values;
    for (const Event& event : recorder.events()) {
        values.push_back(test::mapOf(event.data).get<int>("value"));
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace tessaron
