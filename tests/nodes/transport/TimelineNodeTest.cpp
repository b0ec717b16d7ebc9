#include "tessaron/nodes/transport/TimelineNode.h"

#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const timelineNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

const AudioBusFormat unsetTimeline;

// A timeline writing into owned stereo buses (a 0 leaves a bus unconnected), negotiated at
// 48000 Hz unless asked not to be.
class TimelineRun {
public:
    explicit TimelineRun(unsigned int frames = 480, std::vector<unsigned int> channels = {2, 2, 2, 2},
                         bool negotiated = true)
        : node(TSAnyMap{{"numberOfOutputs", TSAny(static_cast<unsigned int>(channels.size()))}}),
          outputs(channels, frames), frames(frames) {
        if (negotiated) {
            negotiate();
        }
    }

    void negotiate() {
        AudioBusFormatVector formats(node.getNumberOfOutputs());
        formats.getBusFormat(0) = AudioBusFormat(48000, 2, frames);
        EXPECT_TRUE(node.setBusFormats(formats));
    }

    // One block; channel 0 of the first connected bus, after checking every connected bus carries
    // the same signal, channel 1 no more than what channel 0 leaves out (nothing below 2^24).
    std::vector<float> block() {
        outputs.fillConstant(-7.0f);
        EXPECT_TRUE(node.produce(outputs.list()));
        std::vector<float> first;
        for (unsigned int bus = 0; bus < outputs.list().getNumberOfBuses(); ++bus) {
            if (!outputs.bus(bus).isConnected()) {
                continue;
            }
            const auto& samples = outputs[bus].samples;
            if (first.empty()) {
                first = samples[0];
                exact.clear();
                for (std::size_t f = 0; f < samples[0].size(); ++f) {
                    const float residual = samples[1][f];
                    EXPECT_EQ(static_cast<float>(static_cast<double>(samples[0][f]) + residual), samples[0][f]);
                    EXPECT_EQ(std::trunc(residual), residual);
                    exact.push_back(static_cast<std::int64_t>(nodes::readPosition(samples[0][f], residual)));
                }
                residuals = samples[1];
            }
            EXPECT_EQ(samples[0], first) << "bus " << bus;
            EXPECT_EQ(samples[1], residuals) << "bus " << bus;
        }
        return first;
    }

    // One block's positions read whole (channel 0 and what channel 1 adds).
    std::vector<std::int64_t> exactBlock() {
        block();
        return exact;
    }

    std::vector<std::int64_t> exactBlockStartingAt(std::int64_t frame, int limit = 1000) {
        for (int i = 0; i < limit; ++i) {
            std::vector<std::int64_t> positions = exactBlock();
            if (positions.front() == frame) {
                return positions;
            }
        }
        ADD_FAILURE() << "no block started at " << frame;
        return {-1};
    }

    // Runs blocks until one starts at `frame`; fails after `limit` blocks.
    std::vector<float> blockStartingAt(float frame, int limit = 1000) {
        for (int i = 0; i < limit; ++i) {
            std::vector<float> samples = block();
            if (samples.front() == frame) {
                return samples;
            }
        }
        ADD_FAILURE() << "no block started at " << frame;
        return {-1.0f};
    }

    TimelineNode node;
    test::BusBlocks outputs;
    unsigned int frames;
    std::vector<std::int64_t> exact;
    std::vector<float> residuals;
};

TEST(TimelineNode, CarriesThePositionOfEveryFrameOnEveryOutput) {
    TimelineRun run;
    EXPECT_EQ(run.block(), std::vector<float>(480, 0.0f));  // the initial stop: silent
    run.node.start();
    std::vector<float> last;
    for (int i = 0; i < 100; ++i) {
        last = run.block();
    }
    EXPECT_EQ(last.front(), 47520.0f);
    EXPECT_EQ(last.back(), 47999.0f);
    EXPECT_FLOAT_EQ(run.node.getPosition(), 1.0f);
    EXPECT_FLOAT_EQ(TSAny::convert<float>(run.node.getValue("position").value()), 1.0f);
}

TEST(TimelineNode, TransportCommandsTakeEffectAtTheNextBlock) {
    TimelineRun run;
    run.node.start();
    run.block();
    run.block();
    ASSERT_TRUE(run.node.callAction("pause", {}).isSuccess());
    EXPECT_EQ(run.block(), std::vector<float>(480, 0.0f));
    EXPECT_FLOAT_EQ(run.node.getPosition(), 960.0f / 48000.0f);  // kept while paused
    run.node.start();
    EXPECT_EQ(run.block().front(), 960.0f);

    // Of several commands between two blocks the last wins.
    run.node.pause();
    run.node.start();
    EXPECT_EQ(run.block().front(), 1440.0f);

    ASSERT_TRUE(run.node.callAction("setPosition", {{"position", TSAny(2.5)}}).isSuccess());
    EXPECT_EQ(run.block().front(), 120000.0f);  // seeking keeps playing
    run.node.stop();
    EXPECT_EQ(run.block(), std::vector<float>(480, 0.0f));
    EXPECT_EQ(run.node.getPosition(), 0.0f);
    run.node.start();
    EXPECT_EQ(run.block().front(), 0.0f);

    // Reverse counts down, past 0 into negative frames.
    ASSERT_TRUE(run.node.callAction("reverse", {{"enabled", TSAny(true)}}).isSuccess());
    const std::vector<float> reversed = run.block();
    EXPECT_EQ(reversed.front(), 480.0f);
    EXPECT_EQ(reversed.back(), 1.0f);
    EXPECT_EQ(run.block().back(), -479.0f);
}

TEST(TimelineNode, ASeekPostedBesideACommandIsAppliedWithIt) {
    // Playing at frame 960, then these requests between two blocks.
    struct Case {
        const char* name;
        std::vector<const char*> requests;  // "seek 0.25" and "seek 0.5" seek to that many seconds
        bool playing;
        float frame;  // where the next block starts
    };
    const std::vector<Case> cases = {
        {"a later seek wins", {"seek 0.25", "seek 0.5"}, true, 24000.0f},
        {"a pause then a seek: paused there", {"pause", "seek 0.5"}, false, 24000.0f},
        {"a stop then a seek: stopped there", {"stop", "seek 0.5"}, false, 24000.0f},
        {"a seek then a stop: stopped at 0", {"seek 0.5", "stop"}, false, 0.0f},
        {"a stop then a start: plays from 0", {"stop", "start"}, true, 0.0f},
        {"a seek, a stop, a start: plays from 0", {"seek 0.5", "stop", "start"}, true, 0.0f},
        {"a seek, a pause, a start: plays from the seek", {"seek 0.5", "pause", "start"}, true, 24000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineRun run;
        run.node.start();
        run.block();
        run.block();
        for (const std::string request : c.requests) {
            if (request.rfind("seek ", 0) == 0) {
                run.node.setPosition(std::stof(request.substr(5)));
            } else {
                ASSERT_TRUE(run.node.callAction(request, {}).isSuccess());
            }
        }
        const std::vector<float> next = run.block();
        EXPECT_EQ(next.front(), c.playing ? c.frame : 0.0f);
        EXPECT_EQ(run.node.getPosition() * 48000.0f, c.frame + (c.playing ? 480.0f : 0.0f));
        run.node.start();
        EXPECT_EQ(run.block().front(), c.frame + (c.playing ? 480.0f : 0.0f));
    }
}

TEST(TimelineNode, SecondsGivenBeforeTheRateIsKnownArePlacedOnceItIs) {
    TimelineRun run(480, {2}, false);
    ASSERT_TRUE(run.node
                    .callAction("loop", {{"enabled", TSAny(true)}, {"start", TSAny(1.0)}, {"end", TSAny(2.0)}})
                    .isSuccess());
    run.node.setPosition(1.9f);
    run.node.start();
    // A block without a rate plays from where it was and places neither the seek nor the loop.
    EXPECT_EQ(run.block().front(), 0.0f);
    EXPECT_EQ(run.block().front(), 480.0f);
    run.negotiate();
    EXPECT_EQ(run.block().front(), 91200.0f);
    EXPECT_EQ(run.blockStartingAt(95520.0f).back(), 95999.0f);
    EXPECT_EQ(run.block().front(), 48000.0f);
}

TEST(TimelineNode, ALoopJumpsBackAfterTheBlockThatPassesItsEnd) {
    TimelineRun run(512);
    ASSERT_TRUE(run.node
                    .callAction("loop", {{"enabled", TSAny(true)}, {"start", TSAny(1.0)}, {"end", TSAny(2.0)}})
                    .isSuccess());
    run.node.start();
    const std::vector<float> last = run.blockStartingAt(95744.0f);
    EXPECT_EQ(last.back(), 96255.0f);
    EXPECT_EQ(run.block().front(), 48000.0f);

    // Disabled, the position runs on past the end.
    ASSERT_TRUE(run.node.callAction("loop", {{"enabled", TSAny(false)}}).isSuccess());
    EXPECT_EQ(run.blockStartingAt(95616.0f).back(), 96127.0f);
    EXPECT_EQ(run.block().front(), 96128.0f);
}

// Each pass plays on to the end of the block that reaches the loop's end, so it runs past the end
// by what the loop's length leaves of a whole block. A 0.5 s loop from 1 s: frames 48000 to 72000.
TEST(TimelineNode, EveryPassOfALoopEndsWithTheBlockThatReachesItsEnd) {
    struct Case {
        unsigned int blockFrames;
        std::int64_t framesPast;
    };
    for (const Case c : {Case{256, 64}, Case{384, 192}, Case{480, 0}}) {
        SCOPED_TRACE(testing::Message() << c.blockFrames << "-frame blocks");
        TimelineRun run(c.blockFrames, {2});
        run.node.setPosition(1.0f);
        ASSERT_TRUE(run.node
                        .callAction("loop", {{"enabled", TSAny(true)}, {"start", TSAny(1.0)}, {"end", TSAny(1.5)}})
                        .isSuccess());
        run.node.start();
        std::vector<std::int64_t> positions = run.exactBlock();
        for (int pass = 0; pass < 3; ++pass) {
            ASSERT_EQ(positions.front(), 48000) << "pass " << pass;
            std::int64_t last = 0;
            int blocks = 0;
            do {
                last = positions.back();
                positions = run.exactBlock();
            } while (positions.front() != 48000 && ++blocks < 200);
            EXPECT_EQ(last, 72000 - 1 + c.framesPast) << "pass " << pass;
        }
    }
}

TEST(TimelineNode, ALoopTurnsBackOnlyAPositionAtOrPastItsEnd) {
    TimelineRun run(480, {2});
    ASSERT_TRUE(run.node
                    .callAction("loop", {{"enabled", TSAny(true)}, {"start", TSAny(1.0)}, {"end", TSAny(1.5)}})
                    .isSuccess());
    // Paused at a seek past the end: at the start once the block has ended.
    run.node.setPosition(2.0f);
    run.block();
    EXPECT_EQ(run.node.getPosition(), 1.0f);

    // Counting down from inside the loop, the position passes its start.
    run.node.setPosition(1.005f);  // frame 48240
    run.node.setReverse(true);
    run.node.start();
    EXPECT_EQ(run.exactBlock().back(), 47761);
    EXPECT_EQ(run.exactBlock().back(), 47281);
}

TEST(TimelineNode, AQuantizedLoopSpansWholeBarsEndingAfterThePosition) {
    // 120 bpm at 48000 Hz: a 4-beat bar is 96000 frames, a beat (0.25) 24000.
    // Also 100,000 s along (4,800,000,000 frames, bar 50,000): past 2^24 and 2^31 frames.
    struct Case {
        double quantization;
        double length;
        std::int64_t start;
        std::int64_t end;
    };
    for (const float along : {0.0f, 100000.0f}) {
        for (const Case c : {Case{1.0, 1.0, 96000, 192000}, Case{0.25, 0.25, 144000, 168000},
                             Case{0.25, 1.0, 72000, 168000}}) {
            SCOPED_TRACE(testing::Message() << c.quantization << " x " << c.length << " at " << along << " s");
            const auto base = static_cast<std::int64_t>(along) * 48000;
            TimelineRun run(1000);
            ASSERT_TRUE(run.node.setValue("bpm", TSAny(120)).isSuccess());
            run.node.setPosition(along + 3.125f);  // frame 150000 from the base
            run.block();
            ASSERT_TRUE(run.node
                            .callAction("loop", {{"enabled", TSAny(true)},
                                                 {"quantization", TSAny(c.quantization)},
                                                 {"length", TSAny(c.length)}})
                            .isSuccess());
            run.node.start();
            EXPECT_EQ(run.exactBlock().front(), base + 150000);
            EXPECT_EQ(run.exactBlockStartingAt(base + c.end - 1000).back(), base + c.end - 1);
            EXPECT_EQ(run.exactBlock().front(), base + c.start);
        }
    }
}

TEST(TimelineNode, AQuantizedLoopWithoutTempoRateOrSizeIsRefusedAndChangesNothing) {
    const std::string refusal =
        "Could not set quantized loop: it needs bpm and a sample rate, and a quantization and a length above 0.";
    const auto quantizedLoop = [](TimelineNode& node, double quantization, double length) {
        return test::errorOf(node.callAction(
            "loop",
            {{"enabled", TSAny(true)}, {"quantization", TSAny(quantization)}, {"length", TSAny(length)}}));
    };
    TimelineNode unnegotiated;
    unnegotiated.setBpm(120.0f);
    EXPECT_EQ(quantizedLoop(unnegotiated, 1.0, 1.0), refusal);

    TimelineRun run(1000);
    EXPECT_EQ(quantizedLoop(run.node, 1.0, 1.0), refusal);  // bpm never set
    run.node.setBpm(-120.0f);
    EXPECT_EQ(quantizedLoop(run.node, 1.0, 1.0), refusal);
    run.node.setBpm(120.9f);                                // truncated to 120
    EXPECT_EQ(quantizedLoop(run.node, 0.0, 1.0), refusal);
    EXPECT_EQ(quantizedLoop(run.node, -1.0, 1.0), refusal);
    EXPECT_EQ(quantizedLoop(run.node, 1.0, 0.0), refusal);
    EXPECT_FALSE(run.node.setQuantizedLoop(1.0f, -2.0f));

    // No loop was left enabled: the position runs past where one would have ended.
    run.node.start();
    EXPECT_EQ(run.blockStartingAt(96000.0f).back(), 96999.0f);
    EXPECT_EQ(run.block().front(), 97000.0f);
    EXPECT_EQ(quantizedLoop(run.node, 1.0, 1.0), "<success>");

    // The next block places the loop: a tempo taken away before it leaves no loop, not one at 0.
    TimelineRun late(1000);
    late.node.setBpm(120.0f);
    ASSERT_TRUE(late.node.setQuantizedLoop(1.0f, 1.0f));
    late.node.setBpm(0.0f);
    late.node.start();
    late.block();
    EXPECT_EQ(late.block().front(), 1000.0f);
}

// Past 2^24 frames a float names only every 2nd, 4th... frame, past 2^31 a 32-bit count wraps: the
// count goes on in 64 bits and the signal names every frame, up to 2^48 frames.
TEST(TimelineNode, FarSeeksLandExactlyAndPlayOnWithoutWrapping) {
    for (const double seconds : {349.0, 44739.0, 50000.0, 100000.0, 86400.0 * 365, 5.8e9}) {
        SCOPED_TRACE(testing::Message() << seconds << " s");
        TimelineRun run(480, {2});
        ASSERT_TRUE(run.node.callAction("setPosition", {{"position", TSAny(seconds)}}).isSuccess());
        run.node.start();
        // A float holds the seconds given exactly here: the seek lands on seconds x rate.
        auto frame = static_cast<std::int64_t>(static_cast<double>(static_cast<float>(seconds)) * 48000.0);
        for (int b = 0; b < 40; ++b) {  // 19200 frames: 44739 s crosses 2^31 frames (44739.24 s)
            const std::vector<std::int64_t> positions = run.exactBlock();
            for (std::size_t f = 0; f < positions.size(); ++f) {
                ASSERT_EQ(positions[f], frame + static_cast<std::int64_t>(f)) << "block " << b;
            }
            frame += 480;
        }
        EXPECT_FLOAT_EQ(run.node.getPosition(), static_cast<float>(frame / 48000.0));
    }
}

// Seconds are floats: a far seek, a loop's bounds and the position read back land on the nearest
// float, whose steps grow with the time (2^-12 s around 1 h, 2^-7 s around 24 h, 0.25 s around 30
// days), while the frames played stay exact.
TEST(TimelineNode, FarSecondsLandOnTheNearestFloat) {
    struct Case {
        double seconds;
        std::int64_t framesOff;  // from seconds x 48000
    };
    for (const Case c : {Case{3600.3, 2}, Case{86400.3, -150}, Case{86400.0 * 30 + 0.3, -2400}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s");
        TimelineRun run(480, {2});
        ASSERT_TRUE(run.node.callAction("setPosition", {{"position", TSAny(c.seconds)}}).isSuccess());
        ASSERT_TRUE(run.node
                        .callAction("loop", {{"enabled", TSAny(true)},
                                             {"start", TSAny(c.seconds)},
                                             {"end", TSAny(c.seconds + 1.0)}})
                        .isSuccess());
        run.block();
        EXPECT_EQ(TSAny::convert<float>(run.node.getValue("position").value()), static_cast<float>(c.seconds));
        run.node.start();
        const std::int64_t landed = std::llround(c.seconds * 48000.0) + c.framesOff;
        EXPECT_EQ(run.exactBlock().front(), landed);
        EXPECT_EQ(run.exactBlockStartingAt(landed, 200).back(), landed + 479);  // the loop's start
    }
}

TEST(TimelineNode, ASeekBeyondTheExactRangeIsRefusedNamingTheLimit) {
    TimelineRun run(480, {2});
    run.node.start();
    ASSERT_TRUE(run.node.callAction("setPosition", {{"position", TSAny(2.5)}}).isSuccess());
    run.block();
    // 2^48 frames are 5,864,062,014.08 s at 48000 Hz.
    const std::string limit = "Position must lie within 2^48 frames of 0: 5864062014 s at 48000 Hz.";
    for (const double seconds : {5.9e9, -5.9e9, 1e30, -1e30}) {
        EXPECT_EQ(test::errorOf(run.node.callAction("setPosition", {{"position", TSAny(seconds)}})), limit) << seconds;
        EXPECT_FALSE(run.node.setPosition(static_cast<float>(seconds))) << seconds;
    }
    for (const double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_NE(test::errorOf(run.node.callAction("setPosition", {{"position", TSAny(seconds)}})), "<success>");
    }
    EXPECT_EQ(run.exactBlock().front(), 120480);  // nothing moved it
}

TEST(TimelineNode, UnconnectedOutputsAreNegotiatedAndSkippedWhileThePositionAdvances) {
    struct Case {
        const char* name;
        std::vector<AudioBusFormat> formats;
        bool accepted;
    };
    const AudioBusFormat stereo(48000, 2, 256);
    const std::vector<Case> cases = {
        {"one set output fills the others", {unsetTimeline, stereo, unsetTimeline}, true},
        {"all set and equal", {stereo, stereo, stereo}, true},
        {"a mono output", {stereo, AudioBusFormat(48000, 1, 256), unsetTimeline}, false},
        {"set outputs that differ", {stereo, AudioBusFormat(44100, 2, 256), unsetTimeline}, false},
        {"nothing set", {unsetTimeline, unsetTimeline, unsetTimeline}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineNode node(TSAnyMap{{"numberOfOutputs", TSAny(3u)}});
        AudioBusFormatVector formats(c.formats);
        ASSERT_EQ(node.setBusFormats(formats), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(formats.toString(), AudioBusFormatVector({stereo, stereo, stereo}).toString());
        }
    }

    // Bus 0 and 2 without buffers: the others carry the signal and the position still moves.
    TimelineRun run(480, {0, 2, 0, 2});
    run.node.start();
    run.block();
    EXPECT_EQ(run.block().front(), 480.0f);
    EXPECT_FLOAT_EQ(run.node.getPosition(), 960.0f / 48000.0f);

    // No buffer at all: the negotiated block length counts.
    TimelineRun silent(480, {0, 0});
    silent.node.start();
    silent.node.produce(silent.outputs.list());
    silent.node.produce(silent.outputs.list());
    EXPECT_FLOAT_EQ(silent.node.getPosition(), 960.0f / 48000.0f);
}

TEST(TimelineNode, ValuesActionsAndConfigurationErrors) {
    TimelineNode node;
    EXPECT_EQ(node.getNumberOfOutputs(), 4u);
    EXPECT_EQ(node.getType(), "");
    EXPECT_EQ(test::errorOf(node.setValue("bpm", TSAny(120))), "<success>");
    EXPECT_EQ(test::errorOf(node.getValue("bpm")), "Key `bpm` is not a valid key.");
    EXPECT_EQ(test::errorOf(node.callAction("rewind", {})), "Action `rewind` is not a valid action.");
    EXPECT_TRUE(TSAny::convert<bool>(node.callAction("start", {}).value()));
    EXPECT_EQ(test::errorOf(node.callAction("setPosition", {})), "Missing 'position' parameter in setPosition action.");
    EXPECT_EQ(test::errorOf(node.callAction("loop", {{"enabled", TSAny(true)}, {"start", TSAny(1.0)}})),
              "Missing 'end' parameter in loop action.");
    EXPECT_EQ(test::errorOf(node.callAction("reverse", {{"enabled", TSAny(TSAnyMap())}})),
              "Parameter 'enabled' of reverse action must be a boolean.");

    // Before negotiation there is no rate: seconds convert to frame 0 and back to 0 seconds.
    EXPECT_EQ(TimelineNode::secondsToFrame(2.5f, 0), 0);
    EXPECT_EQ(TimelineNode::frameToSeconds(1000, 0), 0.0f);
    EXPECT_EQ(TimelineNode::secondsToFrame(2.5f, 48000), 120000);
    EXPECT_EQ(TimelineNode::secondsToFrame(1e9f, 48000), 48000000000000);  // 64 bits, exact
    EXPECT_EQ(TimelineNode::secondsToFrame(1e38f, 48000), std::numeric_limits<std::int64_t>::max());  // saturates
    EXPECT_EQ(TimelineNode::frameToSeconds(4800000000, 48000), 100000.0f);

    for (const unsigned int outputs : {0u, 65u}) {
        EXPECT_THROW(TimelineNode(TSAnyMap{{"numberOfOutputs", TSAny(outputs)}}), std::out_of_range) << outputs;
    }
    EXPECT_EQ(TimelineNode(TSAnyMap{{"numberOfOutputs", TSAny(64u)}}).getNumberOfOutputs(), 64u);
}

} // namespace
} // namespace tessaron
