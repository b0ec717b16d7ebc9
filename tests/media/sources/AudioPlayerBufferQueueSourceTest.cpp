/*
 * Tests AudioPlayerBufferQueueSource, which plays buffers enqueued at a fixed rate and channel
 * count as one stream. Buffers are copied on enqueue and read back in queue order across buffer
 * boundaries. The source reports finished only once every frame is read, and a later enqueue
 * resumes it. Buffers of another rate or channel count are refused with an error line, and the
 * looping and position setters are expected to have no effect.
 */
#include "tessaron/media/sources/AudioPlayerBufferQueueSource.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// Prefills with -1 so that unread slots would show, then trims to the frames read() reports times
// the channel count. E.g. asking for 3 frames when one remains leaves one value per channel.
std::vector<float> readSamples(AudioPlayerBufferQueueSource& source, unsigned int frames) {
    std::vector<float> out(std::size_t{frames} * source.getNumberOfChannels(), -1.0f);
    out.resize(std::size_t{source.read(out.data(), frames)} * source.getNumberOfChannels());
    return out;
}

TEST(AudioPlayerBufferQueueSource, PlaysEntriesInOrderAndFinishesOnlyAfterTheLastFrame) {
    AudioPlayerBufferQueueSource source(48000, 1);
    EXPECT_TRUE(source.isFinished()) << "nothing queued";

    std::vector<float> first = {1.0f, 2.0f, 3.0f};
    std::vector<float> second = {4.0f, 5.0f};
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, 3, 48000, first.data())));
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, 2, 48000, second.data())));
    first[0] = 99.0f;  // the queue holds copies
    EXPECT_EQ(source.getNumberOfFrames(), 5u);
    EXPECT_DOUBLE_EQ(source.getDuration(), 5.0 / 48000);

    std::vector<float> played;
    // After four single-frame reads the first buffer is drained but frame 5 is still queued, so
    // the source must not report finished yet.
    for (int i = 0; i < 4; ++i) {
        const std::vector<float> frame = readSamples(source, 1);
        played.insert(played.end(), frame.begin(), frame.end());
        EXPECT_FALSE(source.isFinished()) << "after frame " << i;
    }
    EXPECT_EQ(readSamples(source, 3), std::vector<float>{5.0f});
    EXPECT_TRUE(source.isFinished());
    EXPECT_TRUE(readSamples(source, 3).empty()) << "the last frame is not repeated";
    EXPECT_EQ(played, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));

    std::vector<float> third = {6.0f, 7.0f};
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, 2, 48000, third.data())));
    EXPECT_FALSE(source.isFinished());
    EXPECT_EQ(readSamples(source, 10), (std::vector<float>{6.0f, 7.0f}));
    EXPECT_TRUE(source.isFinished());
}

TEST(AudioPlayerBufferQueueSource, DeliversEveryChannelOfEachFrame) {
    AudioPlayerBufferQueueSource source(8000, 2);
    std::vector<float> left = {1.0f, 2.0f};
    std::vector<float> right = {-1.0f, -2.0f};
    float* planar[] = {left.data(), right.data()};
    std::vector<float> interleaved = {3.0f, -3.0f};
    // A planar two-channel buffer and an interleaved one are expected to come out alike, with the
    // channel values alternating within each frame.
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(2, 2, false, 8000, planar)));
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(2, 1, 8000, interleaved.data())));
    EXPECT_EQ(readSamples(source, 8), (std::vector<float>{1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f}));
}

TEST(AudioPlayerBufferQueueSource, RefusesBuffersOfAnotherShapeAndHasNoPositions) {
    AudioPlayerBufferQueueSource source(48000, 1);
    std::vector<float> samples = {0.5f, 0.5f};
    CapturingLogDestination log(LogLevel::Error);
    EXPECT_FALSE(source.enqueue(AudioBuffer<float>(1, 2, 44100, samples.data())));
    EXPECT_FALSE(source.enqueue(AudioBuffer<float>(2, 1, 48000, samples.data())));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's sample "
                                  "rate does not match the audio player source.",
                                  "[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's number "
                                  "of channels does not match the audio player source."}));
    EXPECT_EQ(source.getNumberOfFrames(), 0u);
    EXPECT_TRUE(source.isFinished());

    // Each setter is called with a nonzero value, and the getters are expected to still report
    // looping off and positions of zero.
    source.setLoopingEnabled(true);
    source.setPosition(1.0);
    source.setEndPosition(1.0);
    EXPECT_FALSE(source.isLoopingEnabled());
    EXPECT_EQ(source.getPosition(), 0.0);
    EXPECT_EQ(source.getEndPosition(), 0.0);
}

} // namespace
} // namespace tessaron
