#include "tessaron/dsp/VoiceActivityDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

using Status = VoiceActivityDetector::Status;

// Blocks of 0.25 s (12000 frames at 48000 Hz): their durations add up exactly in float.
constexpr unsigned int quarterSecond = 12000;

Status run(VoiceActivityDetector& detector, float level, unsigned int frames = quarterSecond) {
    std::vector<float> samples(frames, level);
    samples[frames / 2] = -level;  // the peak is the magnitude
    return detector.process(samples.data(), frames, 48000);
}

std::vector<Status> runBlocks(VoiceActivityDetector& detector, float level, int count,
                              unsigned int frames = quarterSecond) {
    std::vector<Status> statuses;
    for (int i = 0; i < count; ++i) {
        statuses.push_back(run(detector, level, frames));
    }
    return statuses;
}

TEST(VoiceActivityDetector, VoiceStartsAtOnceAndHangsOverUntilTheQuietTimeReachesTheHangover) {
    VoiceActivityDetector detector;
    EXPECT_EQ(detector.getHangoverDuration(), 1.2f);
    EXPECT_EQ(detector.getGainTriggerThreshold(), 0.2f);
    EXPECT_EQ(detector.getTriggerDuration(), 0.0f);
    EXPECT_EQ(run(detector, 0.0f), VoiceActivityDetector::NoVoice);  // a new detector has no hangover
    EXPECT_EQ(run(detector, 0.2f), VoiceActivityDetector::NoVoice);  // at the threshold is quiet
    EXPECT_EQ(run(detector, 0.3f), VoiceActivityDetector::Voice);

    detector.setHangoverDuration(1.0f);
    EXPECT_EQ(runBlocks(detector, 0.1f, 5), (std::vector<Status>{VoiceActivityDetector::Hangover,
                                                                 VoiceActivityDetector::Hangover,
                                                                 VoiceActivityDetector::Hangover,
                                                                 VoiceActivityDetector::NoVoice,
                                                                 VoiceActivityDetector::NoVoice}));
    // Back to voice from a hangover at once.
    runBlocks(detector, 0.0f, 2);
    EXPECT_EQ(run(detector, 0.9f), VoiceActivityDetector::Voice);
}

// The trigger timer adds 0.01 s per block in float; after 10 blocks it is still just below 0.1.
TEST(VoiceActivityDetector, ATriggerDurationOfATenthNeedsElevenBlocksOf480FramesAt48kHz) {
    VoiceActivityDetector detector;
    detector.setTriggerDuration(0.1f);
    const std::vector<Status> statuses = runBlocks(detector, 0.5f, 14, 480);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(statuses[i], VoiceActivityDetector::NoVoice) << "block " << i + 1;
    }
    for (int i = 10; i < 14; ++i) {
        EXPECT_EQ(statuses[i], VoiceActivityDetector::Voice) << "block " << i + 1;
    }
    // A loud block still inside the trigger time is no voice, even in a hangover; quiet resets it.
    runBlocks(detector, 0.0f, 1, 480);
    EXPECT_EQ(run(detector, 0.0f, 480), VoiceActivityDetector::Hangover);
    EXPECT_EQ(run(detector, 0.5f, 480), VoiceActivityDetector::NoVoice);
}

// A new hangover duration reaches the timer in the next process: a run-out hangover stays run
// out, a running one is measured against the new duration.
TEST(VoiceActivityDetector, ANewHangoverDurationAppliesInTheNextBlock) {
    VoiceActivityDetector fresh;
    fresh.setHangoverDuration(3.0f);
    EXPECT_EQ(run(fresh, 0.0f), VoiceActivityDetector::NoVoice);

    VoiceActivityDetector speaking;
    speaking.setHangoverDuration(0.5f);
    run(speaking, 0.5f);
    EXPECT_EQ(run(speaking, 0.0f), VoiceActivityDetector::Hangover);  // 0.25 of 0.5 s
    speaking.setHangoverDuration(1.0f);
    EXPECT_EQ(runBlocks(speaking, 0.0f, 3), (std::vector<Status>{VoiceActivityDetector::Hangover,
                                                                VoiceActivityDetector::Hangover,
                                                                VoiceActivityDetector::NoVoice}));
    // Lowered below the time already passed: the hangover ends.
    run(speaking, 0.5f);
    run(speaking, 0.0f);
    speaking.setHangoverDuration(0.1f);
    EXPECT_EQ(run(speaking, 0.0f), VoiceActivityDetector::NoVoice);
}

TEST(VoiceActivityDetector, OnlyChannelZeroCountsAndCopiesCarryTheTimers) {
    // Interleaved stereo with voice on channel 1 only, then on channel 0.
    std::vector<float> frames(2 * 480, 0.0f);
    for (unsigned int f = 0; f < 480; ++f) {
        frames[2 * f + 1] = 0.9f;
    }
    AudioBuffer<float> interleaved(2, 480, 48000, frames.data());
    VoiceActivityDetector detector;
    EXPECT_EQ(detector.process(interleaved), VoiceActivityDetector::NoVoice);
    frames[2 * 7] = 0.9f;
    EXPECT_EQ(detector.process(interleaved), VoiceActivityDetector::Voice);

    // Planar: channel 1 alone is not voice.
    std::vector<float> left(480, 0.0f), right(480, 0.9f);
    float* channels[] = {left.data(), right.data()};
    AudioBuffer<float> planar(2, 480, false, 48000, channels);
    EXPECT_EQ(detector.process(planar), VoiceActivityDetector::Hangover);

    detector.setTriggerDuration(0.5f);
    const VoiceActivityDetector copy(detector);
    VoiceActivityDetector assigned;
    assigned = detector;
    for (VoiceActivityDetector* other : {&detector, const_cast<VoiceActivityDetector*>(&copy), &assigned}) {
        EXPECT_EQ(other->getTriggerDuration(), 0.5f);
        EXPECT_EQ(run(*other, 0.0f, 480), VoiceActivityDetector::Hangover);  // the hangover timer came along
    }
    // A silent block given as no samples.
    EXPECT_EQ(assigned.process(nullptr, 480, 48000), VoiceActivityDetector::Hangover);
}

} // namespace
} // namespace tessaron
