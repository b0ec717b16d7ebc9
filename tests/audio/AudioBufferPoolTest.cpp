/*
 * Tests AudioBufferPool, which sets up a fixed number of slots at construction, each sized for a
 * maximum channel and frame count. takeAudioBuffer returns a reference to a planar, rateless view
 * of the requested shape; returnAudioBuffer frees the slot. Invalid or unservable requests log the
 * failed check. In that case take returns an empty view and tryTake returns nullptr.
 * AllocationCounter checks that a pool of zero buffers allocates nothing and that take and return
 * never allocate once the pool exists.
 */
#include "tessaron/audio/AudioBufferPool.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using test::AllocationCounter;
using test::CapturingLogDestination;

TEST(AudioBufferPool, HandsOutTheHighestFreeSlotAndReusesItWithItsSamples) {
    // The arguments are the number of buffers, then the maximum channels and frames, as
    // RecordsItsCapacity confirms.
    AudioBufferPool<float> pool(2, 2, 8);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 2u);

    AudioBuffer<float>& first = pool.takeAudioBuffer(2, 8);
    // The write pointer identifies the slot's memory, so later takes can be matched to this slot.
    float** firstMemory = first.getWritePointer();
    // Marks the last sample so that reuse of this slot shows up below.
    first.setSample(1, 7, 0.5f);
    AudioBuffer<float>& second = pool.takeAudioBuffer(2, 8);
    // The second take gets the other slot, and none remain free.
    EXPECT_NE(second.getWritePointer(), firstMemory);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 0u);

    pool.returnAudioBuffer(first);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);
    AudioBuffer<float>& again = pool.takeAudioBuffer(2, 8);
    // The only free slot is the one just returned.
    EXPECT_EQ(again.getWritePointer(), firstMemory);
    EXPECT_EQ(again.getSample(1, 7), 0.5f);  // not cleared on reuse

    pool.returnAudioBuffer(again);
    pool.returnAudioBuffer(second);
    // With both free, the take goes to the highest slot again: the one handed out first.
    AudioBuffer<float>& highest = pool.takeAudioBuffer(1, 4);
    EXPECT_EQ(highest.getWritePointer(), firstMemory);
    pool.returnAudioBuffer(highest);
}

TEST(AudioBufferPool, ATakenBufferIsPlanarRatelessZeroedAndOfTheRequestedShape) {
    AudioBufferPool<short int> pool(1, 4, 16);
    // A 3-by-10 request fits within the 4-by-16 capacity.
    AudioBuffer<short int>& buffer = pool.takeAudioBuffer(3, 10);
    EXPECT_EQ(buffer.getNumberOfChannels(), 3u);
    EXPECT_EQ(buffer.getNumberOfFrames(), 10u);
    EXPECT_FALSE(buffer.getIsInterleaved());
    EXPECT_EQ(buffer.getSampleRate(), 0u);
    for (unsigned int c = 0; c < 3; ++c) {
        for (unsigned int f = 0; f < 10; ++f) {
            // A fresh pool's samples read as zero; reuse does not clear them, as the earlier test
            // shows.
            EXPECT_EQ(buffer.getSample(c, f), 0);
        }
    }
    pool.returnAudioBuffer(buffer);
}

TEST(AudioBufferPool, ReturningTwiceOrByACopyFreesTheSlotOnce) {
    AudioBufferPool<float> pool(2, 1, 4);
    AudioBuffer<float>& taken = pool.takeAudioBuffer(1, 4);
    // Returning a copy frees the slot just as the original would.
    AudioBuffer<float> copy = taken;
    pool.returnAudioBuffer(copy);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 2u);
    CapturingLogDestination capture;
    // Returning a slot that is already free changes neither the count nor the log.
    pool.returnAudioBuffer(copy);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 2u);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(AudioBufferPool, RefusesRequestsBeyondItsCapacityOrWithoutAFreeSlot) {
    struct Case {
        unsigned int channels;
        unsigned int frames;
        const char* condition;
    };
    const Case cases[] = {
        {3, 8, "numberOfChannels <= maxNumberOfChannels"},
        {2, 9, "numberOfFrames <= maxNumberOfFrames"},
        {0, 8, "numberOfChannels > 0"},
        {2, 0, "numberOfFrames > 0"},
    };
    for (const Case& c : cases) {
        // A fresh one-slot pool for each case, so one refusal cannot affect the next.
        AudioBufferPool<float> pool(1, 2, 8);
        EXPECT_EQ(pool.tryTakeAudioBuffer(c.channels, c.frames), nullptr) << c.condition;
        CapturingLogDestination capture;
        // On refusal take logs the failed check and returns a zero-by-zero view.
        AudioBuffer<float>& refused = pool.takeAudioBuffer(c.channels, c.frames);
        EXPECT_TRUE(capture.contains(c.condition)) << c.condition;
        EXPECT_EQ(refused.getNumberOfChannels(), 0u);
        EXPECT_EQ(refused.getNumberOfFrames(), 0u);
        // The refused request did not use up the slot.
        EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);
    }

    AudioBufferPool<float> full(1, 2, 8);
    AudioBuffer<float>* only = full.tryTakeAudioBuffer(2, 8);
    ASSERT_NE(only, nullptr);
    // With the only slot taken, even a 1-by-1 request gets nullptr.
    EXPECT_EQ(full.tryTakeAudioBuffer(1, 1), nullptr);
    CapturingLogDestination capture;
    EXPECT_EQ(full.takeAudioBuffer(1, 1).getNumberOfChannels(), 0u);
    // take reports the lack of a free slot with this check.
    EXPECT_TRUE(capture.contains("getNumberOfAvailableBuffers() > 0"));
    full.returnAudioBuffer(*only);
}

TEST(AudioBufferPool, RecordsItsCapacity) {
    AudioBufferPool<float> pool(3, 2, 480);
    EXPECT_EQ(pool.getMaxNumberOfBuffers(), 3u);
    EXPECT_EQ(pool.getMaxNumberOfChannels(), 2u);
    EXPECT_EQ(pool.getMaxNumberOfFrames(), 480u);
}

TEST(AudioBufferPool, IgnoresABufferFromElsewhere) {
    AudioBufferPool<float> pool(1, 1, 4);
    float samples[4] = {};
    AudioBuffer<float> foreign(1, 4, 48000, samples);
    CapturingLogDestination capture;
    // A view the pool did not hand out is found in no slot: the return logs and changes nothing.
    pool.returnAudioBuffer(foreign);
    EXPECT_TRUE(capture.contains("bufferIndex != -1"));
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);
}

TEST(AudioBufferPool, APoolOfNoBuffersAllocatesNothing) {
    // The counter starts before construction, so the pool's own setup is counted too.
    AllocationCounter counter;
    AudioBufferPool<float> pool(0, 2, 48000);
    EXPECT_EQ(counter.threadCount(), 0u);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 0u);
    EXPECT_EQ(pool.tryTakeAudioBuffer(1, 1), nullptr);
}

TEST(AudioBufferPool, TakingAndReturningAllocateNothing) {
    AudioBufferPool<float> pool(4, 2, 512);
    // The counter starts after construction, so only the 100 rounds of take and return are
    // counted.
    AllocationCounter counter;
    for (int round = 0; round < 100; ++round) {
        AudioBuffer<float>& a = pool.takeAudioBuffer(2, 512);
        AudioBuffer<float>& b = pool.takeAudioBuffer(1, 256);
        pool.returnAudioBuffer(a);
        pool.returnAudioBuffer(b);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
}

} // namespace
} // namespace tessaron
