/*
 * Drives DuckingManager at 48 kHz in 480-frame blocks and checks three things: the level it
 * reports through getState, the calls it makes on its delegate and the compressor it feeds. A
 * trigger raised before a process call counts for that block. The level is in decibels, and a
 * depth of 1 reaches -48 dB. After the last trigger the level holds for a set time, then rises by
 * the release amount each block. Other tests cover per-signal depths, refused input, the
 * saturating onset counter and copying.
 */
#include "tessaron/dsp/DuckingManager.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/dsp/DuckingManagerDelegate.h"
#include "tessaron/dsp/SimpleDuckingCompressor.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Records each callback as text, with the value formatted by std::to_string to six decimals, so a
// test can compare the exact sequence of calls.
class RecordingDelegate : public DuckingManagerDelegate {
public:
    void onDuckingChanged(float linearDucking) override { calls.push_back("changed " + std::to_string(linearDucking)); }
    void onDuckingSettled(float linearDucking) override { calls.push_back("settled " + std::to_string(linearDucking)); }
    std::vector<std::string> calls;
};

} // namespace

// Reaches the onset counter, which would otherwise take 2^31 blocks to fill.
struct DuckingManagerInspector {
    // Writes the counter directly so a test can start it just below the 32-bit maximum.
    static void setOnsetCount(DuckingManager& manager, std::int32_t count) { manager.buffersOverDuckThreshold = count; }
};

namespace {

// Parses the decibel level back from the state map; at() throws if the key is missing.
float levelOf(const DuckingManager& manager) { return std::stof(manager.getState().at("currentDuckingAmount")); }

// 48000 Hz, 480-frame blocks, a hold of 2 s: 200 blocks.
void block(DuckingManager& manager, bool trigger, float* samples = nullptr) {
    if (trigger) {
        manager.triggerDucking(0);
    }
    manager.process(48000, 480, samples);
}

TEST(DuckingManager, DebouncesTheOnsetHoldsAfterTheLastTriggerThenReleasesHalfADecibelPerBlock) {
    DuckingManager manager;
    manager.setNumberOfDuckingSignals(1);
    manager.setDuckingAmount(1.0f, 0);
    RecordingDelegate delegate;
    manager.setDelegate(&delegate);

    std::vector<float> levels;
    for (int i = 0; i < 10; ++i) {
        block(manager, true);
        levels.push_back(levelOf(manager));
    }
    // The first three triggered blocks leave the level at 0, and the fourth jumps straight to -48
    // dB. That jump is reported once as a change and once as settled, both at linear 1.
    EXPECT_EQ(levels, (std::vector<float>{0, 0, 0, -48, -48, -48, -48, -48, -48, -48}));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"changed 1.000000", "settled 1.000000"}));
    delegate.calls.clear();

    for (int i = 0; i < 200; ++i) {
        block(manager, false);
        ASSERT_EQ(levelOf(manager), -48.0f) << "hold block " << i;
    }
    EXPECT_TRUE(delegate.calls.empty());
    // Seven ducked blocks plus the 200 hold blocks give 207.
    EXPECT_EQ(manager.getState().at("timeDucked"), "207");
    // From -48 dB at 0.5 dB per block the release takes 96 blocks. Each is reported as a change of
    // level / -48 in linear terms (-47.5 gives 47.5 / 48), and one settled call follows, for 97
    // calls in all.
    for (int i = 1; i <= 96; ++i) {
        block(manager, false);
        ASSERT_EQ(levelOf(manager), -48.0f + 0.5f * static_cast<float>(i)) << "release block " << i;
    }
    ASSERT_EQ(delegate.calls.size(), 97u);
    EXPECT_EQ(delegate.calls[0], "changed " + std::to_string(47.5f / 48.0f));
    EXPECT_EQ(delegate.calls[1], "changed " + std::to_string(47.0f / 48.0f));
    EXPECT_EQ(delegate.calls[95], "changed 0.000000");
    EXPECT_EQ(delegate.calls[96], "settled 0.000000");
    EXPECT_EQ(manager.getState().at("timeDucked"), "0");

    // Long after the release the onset counter has passed 3: a trigger ducks at once.
    for (int i = 0; i < 5; ++i) {
        block(manager, false);
    }
    block(manager, true);
    EXPECT_EQ(levelOf(manager), -48.0f);
}

// The onset counter counts every block at rest; it stops at the largest 32-bit value instead of
// overflowing on long runs (2^31 blocks of 10 ms are about eight months).
TEST(DuckingManager, TheOnsetCounterSaturates) {
    DuckingManager manager;
    manager.setNumberOfDuckingSignals(1);
    // Two below the maximum: five blocks at rest would carry it three past, so it must stop at
    // 2147483647, and a trigger afterwards still ducks at once.
    DuckingManagerInspector::setOnsetCount(manager, 2147483645);
    for (int i = 0; i < 5; ++i) {
        manager.process(48000, 480, nullptr);
    }
    EXPECT_EQ(manager.getState().at("buffersOverDuckThreshold"), "2147483647");
    block(manager, true);
    EXPECT_EQ(levelOf(manager), -48.0f);
}

TEST(DuckingManager, TheDeepestTriggeredSignalSetsTheTargetAndAmountsOutsideZeroToOneAreRefused) {
    test::CapturingLogDestination log;
    DuckingManager manager;
    manager.setNumberOfDuckingSignals(3);
    EXPECT_EQ(manager.getDuckingSignalCount(), 3u);
    manager.setDuckingAmount(0.25f, 0);
    manager.setDuckingAmount(0.5f, 1);
    EXPECT_TRUE(log.contains("Setting ducking amount to: 0.250000 for signal index: 0"));
    EXPECT_EQ(manager.getDuckingAmount(1), 0.5f);
    EXPECT_EQ(manager.getDuckingAmount(7), 1.0f);  // no depth of its own: -48 dB

    manager.setDuckingAmount(1.5f, 0);
    EXPECT_TRUE(log.contains("New ducking amount is out of range (0,1) for signal index: 0"));
    EXPECT_EQ(manager.getDuckingAmount(0), 0.25f);
    manager.triggerDucking(3);  // beyond the signals: logged, nothing written
    EXPECT_TRUE(log.contains("[DuckingManager]"));

    // Both signals are triggered for four blocks. Signal 0 asks for 0.25 x 48 = -12 dB and signal
    // 1 for 0.5 x 48 = -24 dB, and the deeper one wins.
    for (int i = 0; i < 4; ++i) {
        manager.triggerDucking(0);
        manager.triggerDucking(1);
        manager.process(48000, 480, nullptr);
    }
    EXPECT_EQ(levelOf(manager), -24.0f);

    // A depth of 0 no longer ducks; a 0-frame block changes nothing.
    DuckingManager silent;
    silent.setNumberOfDuckingSignals(1);
    silent.setDuckingAmount(0.0f, 0);
    for (int i = 0; i < 6; ++i) {
        block(silent, true);
    }
    EXPECT_EQ(levelOf(silent), 0.0f);
    // A 0-frame block must leave every entry of the state map as it was.
    const std::map<std::string, std::string> before = manager.getState();
    manager.process(48000, 0, nullptr);
    EXPECT_EQ(manager.getState(), before);
}

TEST(DuckingManager, TheCompressorFollowsTheLevelAndScalesBothChannelsOfEveryFrame) {
    DuckingManager manager;
    EXPECT_EQ(manager.getState(),
              (std::map<std::string, std::string>{{"buffersOverDuckThreshold", "0"},
                                                  {"currentDuckingAmount", "0.000000"},
                                                  {"duckHoldBuffers", "0"},
                                                  {"duckReleaseAmount", "0.500000"},
                                                  {"maxDuckedTime", "500"},
                                                  {"numSecondsToHoldDucking", "2.000000"},
                                                  {"previousDuckingAmount", "0.000000"},
                                                  {"timeDucked", "0"}}));
    SimpleDuckingCompressor compressor;
    EXPECT_EQ(compressor.getGain(), 1.0f);
    manager.setCompressor(&compressor);
    manager.setNumberOfDuckingSignals(1);
    manager.setDuckingAmount(0.25f, 0);
    // Six decibels per release block and no hold, so the first untriggered block lifts -12 dB to
    // -6 dB.
    manager.setDuckReleaseAmount(6.0f);
    EXPECT_EQ(manager.getDuckReleaseAmount(), 6.0f);
    manager.setNumSecondsToHoldDucking(0.0f);
    for (int i = 0; i < 4; ++i) {
        block(manager, true);  // no samples: the state and the gain still move
    }
    EXPECT_EQ(compressor.getThresholdDb(), -12.0f);
    EXPECT_EQ(compressor.getGain(), dBToLinear(-12.0f));

    // Two interleaved stereo frames: all four samples are scaled by the gain of -12 dB.
    std::vector<float> samples = {1.0f, -1.0f, 0.5f, 0.25f};
    manager.triggerDucking(0);
    manager.process(48000, 2, samples.data());
    const float gain = dBToLinear(-12.0f);
    EXPECT_EQ(samples, (std::vector<float>{gain, -gain, 0.5f * gain, 0.25f * gain}));

    // Copies share the compressor and carry the state.
    DuckingManager copy = manager;
    EXPECT_EQ(copy.getCompressor(), &compressor);
    EXPECT_EQ(copy.getNumSecondsToHoldDucking(), 0.0f);
    // The copy processes on its own: the shared compressor moves to -6 dB while the source manager
    // still reports -12 dB.
    copy.process(48000, 480, nullptr);  // no trigger, the hold of 0 blocks runs out: -12 + 6
    EXPECT_EQ(compressor.getThresholdDb(), -6.0f);
    EXPECT_EQ(levelOf(manager), -12.0f);
}

} // namespace
} // namespace tessaron
