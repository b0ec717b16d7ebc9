#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/transport/CounterNode.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"
#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/AllocationCounter.h"
#include "support/EventRecorder.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const transportGraphTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(TransportGraph, AClipStartsExactlyOnTheBoundaryAfterPlay) {
    // timeline(bus 0) -> trigger -> player -> out; timeline(bus 1) -> timer; timeline buses 2 and 3
    // unconnected.
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "timeline", "type": "Tessaron.Timeline"},
        {"id": "trigger", "type": "Tessaron.TimelineQuantizedTrigger"},
        {"id": "player", "type": "Tessaron.SynchronizedAudioPlayer"},
        {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 5}}],
      "connections": [
        {"sourceNode": "timeline", "sourceBusIndex": 0, "destinationNode": "trigger"},
        {"sourceNode": "timeline", "sourceBusIndex": 1, "destinationNode": "timer"},
        {"sourceNode": "trigger", "destinationNode": "player"},
        {"sourceNode": "player", "destinationNode": "outputNode"}]})");
    test::TemporaryDirectory directory;
    const std::string clip = directory.file("clip.wav");
    test::writeRampWav(clip, 1, 48000, 48000);  // frame f holds f
    auto& player = test::nodeOf<SynchronizedAudioPlayerNode>(*graph, "player");
    ASSERT_TRUE(player.callAction("load", {{"audioFilePath", TSAny(clip)}, {"codec", TSAny("wav")}}).isSuccess());
    auto& trigger = test::nodeOf<TimelineQuantizedTriggerNode>(*graph, "trigger");
    ASSERT_TRUE(trigger.setValue("bpm", TSAny(120)).isSuccess());  // a beat every 24000 frames
    auto& timeline = test::nodeOf<TimelineNode>(*graph, "timeline");
    ASSERT_TRUE(timeline.callAction("start", {}).isSuccess());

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
