/*
 * Tests single-threaded RingBuffer<T> behaviour on small rings with known contents. A ring built
 * for N items uses N + 1 slots, and positions wrap modulo the slot count. Produce, read and
 * consume refuse counts beyond what is free or stored; they log the failed condition and change
 * neither the contents nor the counts. Read copies without removing, discard drops the oldest
 * items and clamps to what is stored, and reset empties the ring. Further tests check borrowed
 * storage and that transfers do not allocate.
 */
#include "tessaron/audio/RingBuffer.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace tessaron {
namespace {

using test::AllocationCounter;
using test::CapturingLogDestination;

std::vector<float> sequence(float first, unsigned int count) {
    std::vector<float> values(count);
    // Fills first, first + 1, first + 2, ..., so item order is visible in the values.
    std::iota(values.begin(), values.end(), first);
    return values;
}

// A full ring has no room left: capacity items stored, none to produce.
TEST(RingBuffer, HoldsExactlyItsCapacity) {
    RingBuffer<float> ring(4);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 4u);

    const std::vector<float> four = sequence(1, 4);
    ring.produce(four.data(), 4);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 4u);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 0u);

    CapturingLogDestination capture;
    const float more = 5;
    // The ring is full, so this produce is refused and logs its condition.
    ring.produce(&more, 1);
    EXPECT_TRUE(capture.contains("getAvailableItemsToProduce() >= numberOfItems"));
    std::vector<float> out(4);
    ring.consume(out.data(), 4);
    EXPECT_EQ(out, four);  // the refused item overwrote nothing
}

TEST(RingBuffer, WrapsAroundTheEndOfItsSlots) {
    RingBuffer<float> ring(4);  // 5 slots
    const std::vector<float> first = sequence(1, 3);
    ring.produce(first.data(), 3);
    std::vector<float> two(2);
    // Leaves item 3 stored, with the read position at slot 2.
    ring.consume(two.data(), 2);
    EXPECT_EQ(two, (std::vector<float>{1, 2}));
    const std::vector<float> second = sequence(4, 3);
    ring.produce(second.data(), 3);  // slots 3, 4 and 0
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 4u);

    std::vector<float> peek(4);
    ring.read(peek.data(), 4);
    // Read starts at slot 2 and wraps from slot 4 to slot 0, returning the items in production
    // order.
    EXPECT_EQ(peek, (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 4u);  // read removes nothing
    std::vector<float> taken(4);
    ring.consume(taken.data(), 4);
    EXPECT_EQ(taken, peek);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 4u);
}

TEST(RingBuffer, DiscardClampsToWhatIsStored) {
    RingBuffer<short int> ring(8);
    const std::array<short int, 3> items = {1, 2, 3};
    ring.produce(items.data(), 3);
    // Asking to drop 10 with 3 stored drops just the 3 and leaves the ring empty, not negative.
    ring.discard(10);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 8u);

    ring.produce(items.data(), 3);
    // Discard drops from the front, so 2 and 3 remain.
    ring.discard(1);
    std::array<short int, 2> rest = {};
    ring.consume(rest.data(), 2);
    EXPECT_EQ(rest, (std::array<short int, 2>{2, 3}));
}

TEST(RingBuffer, RefusesReadingMoreThanIsStored) {
    RingBuffer<char> ring(4);
    const char items[2] = {'a', 'b'};
    ring.produce(items, 2);
    std::array<char, 3> out = {'x', 'x', 'x'};
    CapturingLogDestination capture;
    // Both calls ask for 3 with only 2 stored, and each is refused with one log message.
    ring.read(out.data(), 3);
    ring.consume(out.data(), 3);
    EXPECT_EQ(capture.messages().size(), 2u);
    EXPECT_TRUE(capture.contains("getAvailableItemsToConsume() >= numberOfItems"));
    // The refused calls wrote nothing into out.
    EXPECT_EQ(out, (std::array<char, 3>{'x', 'x', 'x'}));
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 2u);
}

TEST(RingBuffer, ZeroItemsAndResetLeaveItEmpty) {
    RingBuffer<float> ring(3);
    // A zero-item produce, even with a null pointer, leaves the ring empty.
    ring.produce(nullptr, 0);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
    const std::vector<float> items = sequence(0, 2);
    ring.produce(items.data(), 2);
    ring.reset();
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 3u);
    // Reset brings read and write positions together, which is the empty state.
    EXPECT_EQ(ring.getReadPointer(), ring.getWritePointer());
}

TEST(RingBuffer, BorrowedStorageIsUsedSlotForSlot) {
    std::array<float, 5> storage = {};
    {
        RingBuffer<float> ring(3, storage.data());  // 4 slots: storage[4] is never touched
        const std::vector<float> items = sequence(1, 3);
        // Five rounds of 3 items move both positions 15 slots around 4 slots.
        for (int round = 0; round < 5; ++round) {
            ring.produce(items.data(), 3);
            ring.discard(3);
        }
        EXPECT_EQ(ring.getReadPointer(), storage.data() + 3);  // 15 items later: 15 mod 4
    }
    // Checked after the ring's scope ends, so neither use nor destruction of the ring wrote the
    // fifth element.
    EXPECT_EQ(storage[4], 0.0f);
}

TEST(RingBuffer, TransfersAllocateNothing) {
    RingBuffer<float> ring(1000);
    const std::vector<float> chunk = sequence(0, 300);
    std::vector<float> out(300);
    // The ring and buffers are built before counting starts, so only the transfers below are
    // counted.
    AllocationCounter counter;
    // 100 rounds of 300 items through 1001 slots wrap many times.
    for (int i = 0; i < 100; ++i) {
        ring.produce(chunk.data(), 300);
        ring.read(out.data(), 300);
        ring.consume(out.data(), 300);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
    // The last consume returned the last chunk unchanged.
    EXPECT_EQ(out, chunk);
}

} // namespace
} // namespace tessaron
