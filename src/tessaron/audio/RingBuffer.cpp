/*
 * Implements the single-producer, single-consumer ring from the header for char, short int and
 * float. Items move with memcpy, split into two copies when a transfer crosses the end of the slot
 * array. Each side publishes its new index with a release store only after its copy is done. The
 * counts work out the fill level from the two indices alone, and one slot is kept empty so equal
 * indices mean empty.
 */
#include "tessaron/audio/RingBuffer.h"

#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace tessaron {

namespace {

// Index arithmetic in 64 bits: a slot index plus a count can exceed 32 bits for huge rings.
std::uint32_t advance(std::uint32_t index, unsigned int count, std::uint32_t numberOfSlots) {
    // With 5 slots, index 3 plus 4 items gives 7 % 5 = 2.
    return static_cast<std::uint32_t>((std::uint64_t{index} + count) % numberOfSlots);
}

} // namespace

template <typename T>
RingBuffer<T>::RingBuffer(unsigned int capacity)
    : capacity(capacity), numberOfSlots(capacity + 1), data(static_cast<T*>(std::calloc(std::size_t{capacity} + 1, sizeof(T)))), ownsData(true) {
    // The memcpy transfers below are only valid for trivially copyable T, and this stops the build
    // for any other type.
    static_assert(std::is_trivially_copyable_v<T>);
    // calloc rather than a zeroed new[]: fresh pages are zero already and cost nothing until used.
    if (data == nullptr) {
        throw std::bad_alloc();
    }
}

template <typename T>
RingBuffer<T>::RingBuffer(unsigned int capacity, T* storage)
    : capacity(capacity), numberOfSlots(capacity + 1), data(storage), ownsData(false) {}

template <typename T>
RingBuffer<T>::~RingBuffer() {
    if (ownsData) {
        std::free(data);
    }
}

template <typename T>
unsigned int RingBuffer<T>::getAvailableItemsToConsume() const {
    const std::uint32_t w = writeIndex.load(std::memory_order_acquire);
    const std::uint32_t r = readIndex.load(std::memory_order_acquire);
    // With 5 slots, w = 1 and r = 3 means the writer has wrapped, so 1 + 5 - 3 = 3 items are
    // stored.
    return w >= r ? w - r : w + numberOfSlots - r;
}

template <typename T>
unsigned int RingBuffer<T>::getAvailableItemsToProduce() const {
    const std::uint32_t w = writeIndex.load(std::memory_order_acquire);
    const std::uint32_t r = readIndex.load(std::memory_order_acquire);
    // One slot is taken off so the writer never reaches r. With 5 slots, w = 3 and r = 1 give 5 +
    // 1 - 3 - 1 = 2, and the two counts always add up to capacity.
    return w >= r ? numberOfSlots + r - w - 1 : r - w - 1;
}

template <typename T>
void RingBuffer<T>::produce(const T* source, unsigned int numberOfItems) {
    if (numberOfItems == 0) {
        return;
    }
    TESSARON_PRECONDITION(getAvailableItemsToProduce() >= numberOfItems);
    // A relaxed load is enough here because, apart from reset, only produce stores writeIndex.
    const std::uint32_t w = writeIndex.load(std::memory_order_relaxed);
    const std::uint32_t toEnd = numberOfSlots - w;
    // As an example, 5 slots, w = 3 and 4 items give toEnd = 2, so two items go to slots 3 and 4
    // and two go to slots 0 and 1.
    if (toEnd < numberOfItems) {
        std::memcpy(data + w, source, toEnd * sizeof(T));
        std::memcpy(data, source + toEnd, (numberOfItems - toEnd) * sizeof(T));
    } else {
        std::memcpy(data + w, source, numberOfItems * sizeof(T));
    }
    // Publish only after the items are in place.
    writeIndex.store(advance(w, numberOfItems, numberOfSlots), std::memory_order_release);
}

template <typename T>
void RingBuffer<T>::copyOut(T* destination, std::uint32_t from, unsigned int numberOfItems) const {
    const std::uint32_t toEnd = numberOfSlots - from;
    if (toEnd >= numberOfItems) {
        std::memcpy(destination, data + from, numberOfItems * sizeof(T));
    } else {
        std::memcpy(destination, data + from, toEnd * sizeof(T));
        std::memcpy(destination + toEnd, data, (numberOfItems - toEnd) * sizeof(T));
    }
}

template <typename T>
void RingBuffer<T>::read(T* destination, unsigned int numberOfItems) const {
    if (numberOfItems == 0) {
        return;
    }
    TESSARON_PRECONDITION(getAvailableItemsToConsume() >= numberOfItems);
    // read leaves readIndex unchanged, so a later discard or consume of the same count sees the
    // same items.
    copyOut(destination, readIndex.load(std::memory_order_relaxed), numberOfItems);
}

template <typename T>
void RingBuffer<T>::discard(unsigned int numberOfItems) {
    // Unlike consume, discard clamps an oversized count instead of refusing it, so discarding more
    // than is stored empties the ring.
    const unsigned int count = std::min(numberOfItems, getAvailableItemsToConsume());
    const std::uint32_t r = readIndex.load(std::memory_order_relaxed);
    // Publish only after the items have been copied out (by read, before this call).
    readIndex.store(advance(r, count, numberOfSlots), std::memory_order_release);
}

template <typename T>
void RingBuffer<T>::consume(T* destination, unsigned int numberOfItems) {
    if (numberOfItems == 0) {
        return;
    }
    TESSARON_PRECONDITION(getAvailableItemsToConsume() >= numberOfItems);
    const std::uint32_t r = readIndex.load(std::memory_order_relaxed);
    copyOut(destination, r, numberOfItems);
    readIndex.store(advance(r, numberOfItems, numberOfSlots), std::memory_order_release);
}

template <typename T>
void RingBuffer<T>::reset() {
    readIndex.store(0, std::memory_order_seq_cst);
    writeIndex.store(0, std::memory_order_seq_cst);
}

template class RingBuffer<char>;
template class RingBuffer<short int>;
template class RingBuffer<float>;

} // namespace tessaron
