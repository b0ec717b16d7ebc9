#pragma once

#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// A lock-free first-in-first-out queue of trivially copyable items for exactly one producer
// thread and one consumer thread. It has capacity + 1 slots: one always stays free so that a
// full ring differs from an empty one.
//
// Threads: the producer calls produce and getAvailableItemsToProduce; the consumer calls read,
// consume, discard and getAvailableItemsToConsume. writeIndex is stored only by the producer,
// readIndex only by the consumer, each with release order after the items are copied; the counts
// load both with acquire order, so a count is a lower bound of what its side may transfer.
// Nothing allocates, locks or waits after construction. reset needs both sides idle.
//
// A transfer larger than the available count is refused whole (reported, nothing moved).
template <typename T>
class TESSARON_API RingBuffer {
public:
    // Allocates capacity + 1 items.
    explicit RingBuffer(unsigned int capacity);
    // Borrows storage of capacity + 1 items, which must outlive the ring.
    RingBuffer(unsigned int capacity, T* storage);
    ~RingBuffer();

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    unsigned int getAvailableItemsToConsume() const;
    unsigned int getAvailableItemsToProduce() const;

    // Producer side: appends numberOfItems items.
    void produce(const T* source, unsigned int numberOfItems);
    // Consumer side: copies the oldest items without removing them.
    void read(T* destination, unsigned int numberOfItems) const;
    // Consumer side: removes the oldest items, or all of them when fewer are stored.
    void discard(unsigned int numberOfItems);
    // Consumer side: read, then discard of the same count.
    void consume(T* destination, unsigned int numberOfItems);
    // Empties the ring; neither side may be inside an operation.
    void reset();

    T* getReadPointer() { return data + readIndex.load(std::memory_order_acquire); }
    T* getWritePointer() { return data + writeIndex.load(std::memory_order_acquire); }

private:
    void copyOut(T* destination, std::uint32_t from, unsigned int numberOfItems) const;

    std::uint32_t capacity;
    std::uint32_t numberOfSlots;
    T* data;
    bool ownsData;
    // Each index on its own cache line, so the two sides do not contend for one line.
    alignas(64) std::atomic<std::uint32_t> readIndex{0};
    alignas(64) std::atomic<std::uint32_t> writeIndex{0};
};

extern template class RingBuffer<char>;
extern template class RingBuffer<short int>;
extern template class RingBuffer<float>;

} // namespace tessaron
