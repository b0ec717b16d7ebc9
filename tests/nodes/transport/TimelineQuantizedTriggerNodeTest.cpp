#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const timelineQuantizedTriggerNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

constexpr unsigned int triggerBlockFrames = 1000;

// A trigger negotiated at 48000 Hz, stereo, fed a position signal block by block.
class TriggerRun {
public:
    TriggerRun() {
        AudioBusFormat input(48000, 2, triggerBlockFrames);
        AudioBusFormat output;
        EXPECT_TRUE(node.setBusFormat(input, output));
        node.setBpm(120);  // with quantization 0.25 a boundary every 24000 frames
    }

    // Feeds the positions [from, to) and records the output for each; channel 1 must come out
    // silent whatever the pooled buffer held.
    void feed(int from, int to) {
        for (int start = from; start < to; start += triggerBlockFrames) {
            test::writePositionSignal(inputs[0], start);
            outputs.fillConstant(-7.0f);
            ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
            EXPECT_EQ(outputs[0].samples[1], std::vector<float>(triggerBlockFrames, 0.0f));
            for (unsigned int i = 0; i < triggerBlockFrames; ++i) {
                output[start + static_cast<int>(i)] = outputs[0].samples[0][i];
            }
        }
    }

    // The first timeline position at or after `from` where the output starts a count from 0.
    int countStartAfter(int from) const {
        for (auto it = output.lower_bound(from); it != output.end(); ++it) {
            const auto next = std::next(it);
            if (it->second == 0.0f && next != output.end() && next->second == 1.0f) {
                return it->first;
            }
        }
        return -1;
    }

    TimelineQuantizedTriggerNode node;
    test::BusBlocks inputs{{2}, triggerBlockFrames};
    test::BusBlocks outputs{{2}, triggerBlockFrames};
    std::map<int, float> output;  // timeline position -> output sample
};

TEST(TimelineQuantizedTriggerNode, CountsFromTheFirstBoundaryAfterPlay) {
    TriggerRun run;
    run.feed(29000, 30000);
    EXPECT_NEAR(run.node.getTimeToNextTriggerMs(), 18001.0 / 48.0, 1e-9);  // from 29999 to 48000
    EXPECT_TRUE(TSAny::convert<bool>(run.node.callAction("play", {}).value()));
    EXPECT_FALSE(TSAny::convert<bool>(run.node.callAction("play", {}).value()));  // already armed
    run.feed(30000, 52000);
    EXPECT_EQ(run.countStartAfter(30000), 48000);
    EXPECT_EQ(run.output[47999], 0.0f);
    EXPECT_EQ(run.output[51999], 3999.0f);
    EXPECT_FALSE(run.node.isArmed());

    // A new play restarts the count at the next boundary; until then the old count runs on.
    EXPECT_TRUE(run.node.play());
    run.feed(52000, 74000);
    EXPECT_EQ(run.output[71999], 23999.0f);
    EXPECT_EQ(run.countStartAfter(52000), 72000);
}

TEST(TimelineQuantizedTriggerNode, QuantizationCountsBarsOfFourBeatsAndDefaultsToOneBeat) {
    // 120 bpm at 48000 Hz: a beat is 24000 frames (0.5 s), a bar 96000 (2 s); armed at frame 1000.
    struct Case {
        double quantization;  // 0: the default
        int countStart;
    };
    for (const Case c : {Case{0.0, 24000}, Case{0.25, 24000}, Case{0.5, 48000}, Case{1.0, 96000}, Case{2.0, 192000}}) {
        SCOPED_TRACE(c.quantization);
        TriggerRun run;
        if (c.quantization != 0.0) {
            ASSERT_TRUE(run.node.setValue("quantization", TSAny(c.quantization)).isSuccess());
        }
        run.feed(0, 1000);
        run.node.play();
        run.feed(1000, c.countStart + 1000);
        EXPECT_EQ(run.countStartAfter(1000), c.countStart);
    }
}

TEST(TimelineQuantizedTriggerNode, ARetriggerSpacingCountsBoundariesFromTheTriggerUntilOnePassesUnarmed) {
    TriggerRun run;
    run.node.setRetriggerQuantization(0.125);  // 12000 frames
    run.feed(47000, 48000);
    run.node.play();
    run.feed(48000, 53000);
    EXPECT_EQ(run.countStartAfter(47000), 48000);
    // 12000 frames after the trigger, not at the timeline's next boundary (72000).
    run.node.play();
    run.feed(53000, 73000);
    EXPECT_EQ(run.countStartAfter(53000), 60000);
    // The own boundary at 72000 passed unarmed: the timeline's boundaries count again.
    run.node.play();
    run.feed(73000, 97000);
    EXPECT_EQ(run.countStartAfter(73000), 96000);
}

TEST(TimelineQuantizedTriggerNode, NeverFiresWithoutATempo) {
    TriggerRun run;
    run.node.setBpm(0);
    run.node.play();
    run.feed(0, 100000);
    EXPECT_EQ(run.countStartAfter(0), -1);
    EXPECT_TRUE(run.node.isArmed());
    EXPECT_EQ(run.node.getTimeToNextTriggerMs(), 0.0);

    // Nor without a rate (negotiated from nothing): 0 ms rather than NaN.
    TimelineQuantizedTriggerNode unrated;
    AudioBusFormat input;
    AudioBusFormat output;
    ASSERT_TRUE(unrated.setBusFormat(input, output));
    unrated.setBpm(120);
    EXPECT_EQ(unrated.getTimeToNextTriggerMs(), 0.0);
}

TEST(TimelineQuantizedTriggerNode, ValuesAndNegotiation) {
    TriggerRun run;
    EXPECT_EQ(run.node.getType(), "TimelineQuantizedTriggerNode");
    EXPECT_EQ(test::errorOf(run.node.setValue("bpm", TSAny(60))), "<success>");
    EXPECT_EQ(test::errorOf(run.node.setValue("quantization", TSAny(0.5))), "<success>");
    run.feed(0, 1000);
    // 60 bpm, half a bar: a boundary every 96000 frames; the last position seen is 999.
    EXPECT_NEAR(run.node.getTimeToNextTriggerMs(), 95001.0 / 48.0, 1e-9);
    for (const double refused : {0.0, -0.25}) {
        EXPECT_EQ(test::errorOf(run.node.setValue("quantization", TSAny(refused))), "Quantization must be above 0.");
    }
    EXPECT_NEAR(run.node.getTimeToNextTriggerMs(), 95001.0 / 48.0, 1e-9);
    EXPECT_EQ(test::errorOf(run.node.getValue("bpm")), "Key `bpm` is not a valid key.");
    EXPECT_EQ(test::errorOf(run.node.callAction("stop", {})), "Action `stop` is not a valid action.");

    const AudioBusFormat stereo(48000, 2, 256);
    const auto trigger = test::nodeMaker<TimelineQuantizedTriggerNode>();
    test::expectNegotiation({"the output reaches the input", trigger, {AudioBusFormat()}, {stereo}, true, {stereo},
                             {stereo}});
    test::expectNegotiation(
        {"two set formats must agree", trigger, {stereo}, {AudioBusFormat(44100, 2, 256)}, false, {}, {}});
}

} // namespace
} // namespace tessaron
