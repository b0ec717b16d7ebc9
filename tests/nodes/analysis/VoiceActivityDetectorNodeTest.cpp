#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/core/EventEmitter.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/AllocationCounter.h"
#include "support/EventRecorder.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/JsonRpcEventListener.h"
#include "support/PlanarBlock.h"
#include "support/PropertyExpectations.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const voiceActivityDetectorNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;
using Status = VoiceActivityDetector::Status;

// Blocks of 0.25 s at 48000 Hz: their durations add up exactly in float.
constexpr unsigned int detectorBlockFrames = 12000;

// One mono block at a level (the peak on one sample) into the node.
bool feed(VoiceActivityDetectorNode& node, float level, unsigned int channels = 1, unsigned int loudChannel = 0) {
    PlanarBlock block(channels, detectorBlockFrames);
    block.fillConstant(0.0f);
    block.samples[loudChannel][detectorBlockFrames / 3] = level;
    AudioBus bus(&block.buffer);
    return node.consume(bus);
}

// The node's events as texts: "start", or "end <start>..<end>".
class Heard {
public:
    explicit Heard(VoiceActivityDetectorNode& node) {
        for (const char* name : {"start", "end"}) {
            node.addEventListener(name, [this](const std::string& eventName, const TSAny& data) {
                texts.push_back(describe(eventName, data));
            });
        }
    }
    static std::string describe(const std::string& eventName, const TSAny& data) {
        if (data.type() == TSAnyType::Map) {
            const TSAnyMap map = test::mapOf(data);
            return eventName + " " + std::to_string(map.get<unsigned int>("start")) + ".." +
                   std::to_string(map.get<unsigned int>("end"));
        }
        return eventName + (data.type() == TSAnyType::None ? "" : " with data");
    }
    std::vector<std::string> texts;
};

// Voice starts in the third block (frame 24000); quiet blocks report hangover until their time
// reaches 1.2 s; "end" carries the frame positions of the "start" block and of the block in
// which the voice ended. The callback hears every block's status.
TEST(VoiceActivityDetectorNode, ReportsStartAndEndWithFramePositionsAndEveryStatusToTheCallback) {
    VoiceActivityDetectorNode node;
    EXPECT_EQ(node.getType(), "VoiceActivityDetectorNode");
    Heard events(node);
    std::vector<Status> heard;
    node.setVoiceActivityCallback([&heard](Status status) { heard.push_back(status); });
    EXPECT_EQ(node.getStatus(), VoiceActivityDetector::NoVoice);

    for (const float level : {0.0f, 0.2f, 0.3f, 0.9f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f}) {
        EXPECT_TRUE(feed(node, level));
    }
    EXPECT_EQ(heard, (std::vector<Status>{VoiceActivityDetector::NoVoice, VoiceActivityDetector::NoVoice,
                                          VoiceActivityDetector::Voice, VoiceActivityDetector::Voice,
                                          VoiceActivityDetector::Hangover, VoiceActivityDetector::Hangover,
                                          VoiceActivityDetector::Hangover, VoiceActivityDetector::Hangover,
                                          VoiceActivityDetector::NoVoice, VoiceActivityDetector::NoVoice}));
    EXPECT_EQ(events.texts, (std::vector<std::string>{"start", "end 24000..96000"}));
    EXPECT_EQ(node.getStatus(), VoiceActivityDetector::NoVoice);

    // A removed callback hears nothing more; voice on channel 1 alone is not voice.
    node.setVoiceActivityCallback(nullptr);
    EXPECT_TRUE(feed(node, 0.9f, 2, 1));
    EXPECT_EQ(heard.size(), 10u);
    EXPECT_EQ(events.texts.size(), 2u);
}

// Disabled, the node detects and reports nothing and keeps its status, but its frame position
// moves on; a return to voice from a hangover emits no second "start".
TEST(VoiceActivityDetectorNode, ADisabledNodeKeepsItsStatusWhileItsFramePositionAdvances) {
    VoiceActivityDetectorNode node;
    Heard events(node);
    EXPECT_TRUE(feed(node, 0.5f));  // frame 0
    node.setIsEnabled(false);
    EXPECT_FALSE(node.getIsEnabled());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(feed(node, 0.0f));
    }
    EXPECT_EQ(node.getStatus(), VoiceActivityDetector::Voice);
    EXPECT_EQ(events.texts.size(), 1u);
    node.setIsEnabled(true);
    EXPECT_TRUE(feed(node, 0.0f));   // 48000: hangover
    EXPECT_TRUE(feed(node, 0.5f));   // 60000: voice again, no event
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(feed(node, 0.0f));  // 72000 .. 120000: the fifth ends it
    }
    EXPECT_EQ(events.texts, (std::vector<std::string>{"start", "end 0..120000"}));

    // An unconnected input is silence of the negotiated block size.
    AudioBusFormat format(48000, 3, 480);
    EXPECT_TRUE(node.setBusFormat(format));
    EXPECT_EQ(format, AudioBusFormat(48000, 3, 480));
    EXPECT_TRUE(feed(node, 0.5f));  // 132000
    AudioBus unconnected;
    for (int i = 0; i < 100; ++i) {  // 1 s
        EXPECT_TRUE(node.consume(unconnected));
    }
    EXPECT_EQ(node.getStatus(), VoiceActivityDetector::Hangover);
    EXPECT_TRUE(feed(node, 0.0f));  // at 144000 + 100 * 480
    EXPECT_EQ(events.texts.back(), "end 132000..192000");
}

// A listener of "start" or "end" may have the node's owner destroyed through runAfterEmissions:
// consume touches nothing of the node once the emission has ended (AddressSanitizer reports it).
TEST(VoiceActivityDetectorNode, AListenerMayHaveTheNodeDestroyedOnceItsEventEnds) {
    for (const char* eventName : {"start", "end"}) {
        auto owner = std::make_unique<VoiceActivityDetectorNode>();
        VoiceActivityDetectorNode* node = owner.get();
        node->setVoiceActivityCallback([](Status) {});
        node->addEventListener(eventName, [&owner](const std::string&, const TSAny&) {
            EventEmitter::runAfterEmissions([&owner] { owner.reset(); });
        });
        // A voiced block starts the voice; the fifth quiet one ends it.
        for (const float level : {0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) {
            EXPECT_TRUE(feed(*node, level)) << eventName;
            if (owner == nullptr) {
                break;
            }
        }
        EXPECT_EQ(owner, nullptr) << eventName;
    }
}

// Voice that starts and ends again and again costs the audio thread no allocation, also while a
// JSON-RPC client listens to both events; "end" still carries its two frame positions.
TEST(VoiceActivityDetectorNode, StartAndEndAllocateNothingOnTheAudioThread) {
    // In a graph, so that the object store, and with it the client, finds it.
    const auto graph = test::startGraph(R"({"nodes": [{"id": "vad", "type": "Tessaron.VoiceActivityDetector"}]})");
    VoiceActivityDetectorNode& node = test::nodeOf<VoiceActivityDetectorNode>(*graph, "vad");
    PlanarBlock loud(1, detectorBlockFrames);
    loud.fillConstant(0.0f);
    loud.samples[0][detectorBlockFrames / 3] = 0.9f;
    PlanarBlock quiet(1, detectorBlockFrames);
    quiet.fillConstant(0.0f);
    AudioBus loudBus(&loud.buffer);
    AudioBus quietBus(&quiet.buffer);
    // A voiced block, then quiet ones: the fifth (1.25 s after the voice) ends it.
    constexpr int cycles = 10;
    constexpr unsigned int cycleFrames = 6 * detectorBlockFrames;
    const auto allocationsOfCycles = [&] {
        test::AllocationCounter allocations;
        for (int c = 0; c < cycles; ++c) {
            EXPECT_TRUE(node.consume(loudBus));
            for (int q = 0; q < 5; ++q) {
                EXPECT_TRUE(node.consume(quietBus));
            }
        }
        return allocations.threadCount();
    };
    EXPECT_EQ(allocationsOfCycles(), 0u);

    test::JsonRpcEventListener client;
    client.listen(node.getURI(), "start");
    client.listen(node.getURI(), "end");
    EXPECT_EQ(allocationsOfCycles(), 0u);
    const std::vector<std::string> heard = client.notifications();
    ASSERT_EQ(heard.size(), 2u * cycles);
    for (unsigned int c = 0; c < cycles; ++c) {
        const unsigned int start = (cycles + c) * cycleFrames;
        EXPECT_NE(heard[2 * c].find(R"("eventName":"start")"), std::string::npos) << heard[2 * c];
        EXPECT_NE(heard[2 * c + 1].find(R"("data":{"end":)" + std::to_string(start + 5 * detectorBlockFrames) +
                                        R"(,"start":)" + std::to_string(start) + R"(},"eventName":"end")"),
                  std::string::npos)
            << heard[2 * c + 1];
    }
}

TEST(VoiceActivityDetectorNode, PropertiesStartAtTheDetectorsValuesWhateverTheirDefaultsSay) {
    VoiceActivityDetectorNode node;
    test::expectFloatProperties(node, {{"hangoverDuration", 1.2f, 0.2f, 5.0f},
                                       {"gainTriggerThreshold", 0.2f, 0.5f, 1.0f},
                                       {"triggerDuration", 0.0f, 0.1f, 1.0f}});
    for (const char* name : {"hangoverDuration", "gainTriggerThreshold", "triggerDuration"}) {
        ASSERT_TRUE(node.setValue(name, TSAny(7)).isSuccess());  // unclamped
        EXPECT_EQ(TSAny::convert<float>(node.getValue(name).value()), 7.0f);
    }

    // Configured in code: the three keys, others ignored; a wrong kind throws.
    VoiceActivityDetectorNode configured(TSAnyMap{{"hangoverDuration", TSAny(0.5)},
                                                  {"gainTriggerThreshold", TSAny("0.4")},
                                                  {"triggerDuration", TSAny(0.25f)},
                                                  {"other", TSAny(1)}});
    EXPECT_EQ(configured.getHangoverDuration(), 0.5f);
    EXPECT_EQ(configured.getGainTriggerThreshold(), 0.4f);
    EXPECT_EQ(configured.getTriggerDuration(), 0.25f);
    EXPECT_THROW(VoiceActivityDetectorNode(TSAnyMap{{"triggerDuration", TSAny(TSAnyMap())}}), std::exception);
}

// in -> detector in a graph; its events reach the facade's listeners.
TEST(VoiceActivityDetectorNode, RunsInAGraphOnAnyChannelCount) {
    const auto graph = test::startGraph(R"({"nodes": [{"id": "vad", "type": "Tessaron.VoiceActivityDetector"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "vad"}]})");
    VoiceActivityDetectorNode& node = test::nodeOf<VoiceActivityDetectorNode>(*graph, "vad");
    EXPECT_EQ(node.getType(), "Tessaron.VoiceActivityDetector");
    test::EventRecorder recorder;
    ASSERT_TRUE(Tessaron::addEventListener(node.getURI(), "start", recorder.callback()).isSuccess());
    PlanarBlock input(2, 480);
    input.fillConstant(0.0f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    input.samples[0][5] = 0.5f;
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    EXPECT_EQ(node.getStatus(), VoiceActivityDetector::Voice);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.events()[0].objectURI, node.getURI());
}

} // namespace
} // namespace tessaron
