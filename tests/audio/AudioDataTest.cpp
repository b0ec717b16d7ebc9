/*
 * Tests buffer::AudioData, a zero-filled block of samples stored channel after channel. The tests
 * check the reported capacities, that every sample starts at zero for several sample types, and
 * that channel pointers sit one frame capacity apart. They also check that a zero channel or frame
 * count logs the failed condition and leaves an empty object with null data.
 */
#include "tessaron/audio/AudioData.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

TEST(AudioData, HoldsZeroedSamplesWithChannelsSpacedByTheFrameCapacity) {
    buffer::AudioData<float> storage(2, 4);
    EXPECT_EQ(storage.getMaxNumberOfChannels(), 2u);
    EXPECT_EQ(storage.getMaxNumberOfFrames(), 4u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(storage.getData()[i], 0.0f);
    }
    EXPECT_EQ(storage.getChannelPointers()[0], storage.getData());
    // With a frame capacity of 4, channel 1 starts at sample index 4, so channel 0 fills [0,4) and
    // channel 1 fills [4,8) of the 2 x 4 block.
    EXPECT_EQ(storage.getChannelPointers()[1], storage.getData() + 4);
}

TEST(AudioData, EveryInstanceStartsZeroed) {
    buffer::AudioData<short int> shorts(3, 5);
    buffer::AudioData<int> ints(1, 7);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(shorts.getData()[i], 0);
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(ints.getChannelPointers()[0][i], 0);
    }
}

TEST(AudioData, AZeroSizeIsRefusedAsEmptyStorage) {
    struct Case {
        unsigned int channels;
        unsigned int frames;
        const char* condition;
    };
    // Each case zeroes one dimension, and the log names the condition that failed. The object then
    // reports zero for both sizes, not only for the zeroed one.
    for (const Case& c : {Case{0, 4, "maxNumberOfChannels > 0"}, Case{2, 0, "maxNumberOfFrames > 0"}}) {
        CapturingLogDestination capture;
        buffer::AudioData<float> storage(c.channels, c.frames);
        EXPECT_TRUE(capture.contains(c.condition));
        EXPECT_EQ(storage.getMaxNumberOfChannels(), 0u);
        EXPECT_EQ(storage.getMaxNumberOfFrames(), 0u);
        EXPECT_EQ(storage.getData(), nullptr);
    }
}

} // namespace
} // namespace tessaron
