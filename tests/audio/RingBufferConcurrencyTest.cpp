/*
 * Stress-tests RingBuffer and a planar stereo AudioRingBuffer with one producer thread and the
 * test thread as consumer. Each side sizes its next chunk by what the ring reports as free or
 * filled, so neither side ever passes a refused count. It yields and retries when that count is
 * zero. Values encode their position in the sequence, so loss, duplication or reordering shows as
 * a mismatch. Mismatches are tallied and checked once after the producer is joined.
 */
#include "tessaron/audio/AudioRingBuffer.h"
#include "tessaron/audio/RingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// One producer thread and one consumer thread move a counting sequence through a small ring in
// random chunk sizes; every item must arrive once, in order. The ring is far smaller than the
// sequence, so both sides spin on the counts and meet at every wrap point.
TEST(RingBufferConcurrency, ProducerAndConsumerWithRandomChunksKeepTheSequence) {
    constexpr unsigned int total = 400000;
    constexpr unsigned int capacity = 1021;  // prime: chunk boundaries fall everywhere
    RingBuffer<float> ring(capacity);

    std::thread producer([&ring] {
        // Fixed seeds make the chunk-size pattern repeat from run to run; the four tests use seeds
        // 1 to 4.
        std::mt19937 random(1);
        std::uniform_int_distribution<unsigned int> chunkSize(1, 300);
        std::vector<float> chunk(300);
        unsigned int next = 0;
        while (next < total) {
            // Never asks past the end of the sequence: near the end, total - next is smaller than
            // the drawn chunk.
            const unsigned int wanted = std::min(chunkSize(random), total - next);
            // Producing more than is free would be refused, so the chunk is cut to the free space.
            const unsigned int count = std::min(wanted, ring.getAvailableItemsToProduce());
            // Full ring: give the consumer a turn and try again.
            if (count == 0) {
                std::this_thread::yield();
                continue;
            }
            for (unsigned int i = 0; i < count; ++i) {
                chunk[i] = static_cast<float>(next + i);
            }
            ring.produce(chunk.data(), count);
            next += count;
        }
    });

    std::mt19937 random(2);
    std::uniform_int_distribution<unsigned int> chunkSize(1, 300);
    std::vector<float> chunk(300);
    unsigned int expected = 0;
    // A tally, checked once after the loop, so a broken run reports one count rather than a
    // failure per item.
    unsigned int mismatches = 0;
    while (expected < total) {
        // Consuming more than is stored would be refused, so the chunk is cut to what is
        // available.
        const unsigned int count = std::min(chunkSize(random), ring.getAvailableItemsToConsume());
        if (count == 0) {
            std::this_thread::yield();
            continue;
        }
        // Even counts peek and then drop; odd counts take directly. Both removal paths thus carry
        // the same stream.
        if (count % 2 == 0) {
            ring.read(chunk.data(), count);
            ring.discard(count);
        } else {
            ring.consume(chunk.data(), count);
        }
        for (unsigned int i = 0; i < count; ++i) {
            mismatches += chunk[i] != static_cast<float>(expected + i) ? 1 : 0;
        }
        expected += count;
    }
    // Joined before the final checks, so the producer has finished writing.
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    // Exactly total items were produced and consumed, so nothing may be left.
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
}

// The same for a planar stereo AudioRingBuffer, with distinct values per channel so a swap shows.
TEST(RingBufferConcurrency, AudioRingBufferKeepsChannelsInStep) {
    constexpr unsigned int total = 100000;
    // 257 is prime like the capacity above, and false selects the planar layout.
    AudioRingBuffer<float> ring(257, 2, false);

    std::thread producer([&ring] {
        std::mt19937 random(3);
        std::uniform_int_distribution<unsigned int> chunkSize(1, 128);
        std::vector<float> left(128);
        std::vector<float> right(128);
        float* planes[2] = {left.data(), right.data()};
        // A planar view over the two vectors: filling left and right fills the block passed to
        // produce.
        AudioBuffer<float> block(2, 128, false, 48000, planes);
        unsigned int next = 0;
        while (next < total) {
            const unsigned int count =
                std::min({chunkSize(random), total - next, ring.getAvailableFramesToProduce()});
            if (count == 0) {
                std::this_thread::yield();
                continue;
            }
            for (unsigned int i = 0; i < count; ++i) {
                left[i] = static_cast<float>(next + i);
                right[i] = -static_cast<float>(next + i);
            }
            ring.produce(block, count);
            next += count;
        }
    });

    std::mt19937 random(4);
    std::uniform_int_distribution<unsigned int> chunkSize(1, 128);
    std::vector<float> left(128);
    std::vector<float> right(128);
    float* planes[2] = {left.data(), right.data()};
    AudioBuffer<float> block(2, 128, false, 48000, planes);
    unsigned int expected = 0;
    unsigned int mismatches = 0;
    while (expected < total) {
        const unsigned int count = std::min(chunkSize(random), ring.getAvailableFramesToConsume());
        if (count == 0) {
            std::this_thread::yield();
            continue;
        }
        // Writes count frames into the left and right vectors through the planar view.
        ring.consume(block, count);
        for (unsigned int i = 0; i < count; ++i) {
            mismatches += left[i] != static_cast<float>(expected + i) ? 1 : 0;
            // Right must be the exact negative of left, so a swapped or shifted channel counts as
            // a mismatch.
            mismatches += right[i] != -static_cast<float>(expected + i) ? 1 : 0;
        }
        expected += count;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
} // namespace tessaron
