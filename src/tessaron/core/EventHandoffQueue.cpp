/*
 * Implements the bounded handoff ring. push claims a position by compare-exchange on
 * enqueuePosition, fills that slot, publishes it by storing position + 1 in the slot's sequence,
 * then posts the semaphore. pop, on the one delivery thread, reads the slot at dequeuePosition
 * only once its sequence is dequeuePosition + 1, and frees it for the next round by storing
 * dequeuePosition + capacity. Drops and left-out data are counted in atomics that the take* calls
 * read and reset.
 */
#include "tessaron/core/EventHandoffQueue.h"

#include "tessaron/core/PackedValue.h"
#include "tessaron/core/TSAny.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

namespace tessaron {

namespace {

// The mask position & (capacity - 1) equals position % capacity only for a power of two: with
// capacity 128, position 300 maps to slot 44.
static_assert((EventHandoffQueue::capacity & (EventHandoffQueue::capacity - 1)) == 0, "a power of two");

} // namespace

struct EventHandoffQueue::Slot {
    // Equal to the position when free for it, the position + 1 when filled for it.
    std::atomic<std::uint64_t> sequence{0};
    unsigned int id = 0;
    std::int64_t timestamp = 0;
    std::uint32_t uriSize = 0;
    std::uint32_t nameSize = 0;
    // 0 when the data was left out.
    std::uint32_t dataSize = 0;
    // Holds the URI, then the name, then the packed data, back to back; the three sizes above
    // split them.
    std::array<std::uint8_t, slotBytes> bytes{};
};

EventHandoffQueue::EventHandoffQueue() : slots(std::make_unique<Slot[]>(capacity)) {
    for (std::size_t i = 0; i < capacity; ++i) {
        // Slot i starts free for position i; after one round it is free for i + capacity, so slot
        // 3 next takes position 131.
        slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    sem_init(&wakeUps, 0, 0);
}

EventHandoffQueue::~EventHandoffQueue() { sem_destroy(&wakeUps); }

bool EventHandoffQueue::push(unsigned int id, std::int64_t timestamp, const std::string& objectURI,
                             const std::string& eventName, const TSAny& data) noexcept {
    if (closed.load(std::memory_order_relaxed)) {
        return false;
    }
    // Checked before any position is claimed, so an event too long for a slot never takes one.
    if (objectURI.size() + eventName.size() > slotBytes) {
        countDropped();
        return false;
    }
    std::uint64_t position = enqueuePosition.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &slots[position & (capacity - 1)];
        const std::uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
        // Equal means the slot is free for this round; less means it still holds the unread event
        // of the previous round; greater means another producer took this position first, so the
        // position is reloaded.
        if (sequence == position) {
            // On failure, including the spurious failures that compare_exchange_weak allows,
            // position is updated to the current value and the loop tries again.
            if (enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                break;
            }
        } else if (sequence < position) {
            countDropped();
            return false; // full: the consumer has not freed this slot for this round yet
        } else {
            position = enqueuePosition.load(std::memory_order_relaxed);
        }
    }
    // Until the release store below, this slot belongs to this producer alone: pop sees its
    // sequence still equal to position and stops there, so later slots wait for this one.
    slot->id = id;
    slot->timestamp = timestamp;
    slot->uriSize = static_cast<std::uint32_t>(objectURI.size());
    slot->nameSize = static_cast<std::uint32_t>(eventName.size());
    std::memcpy(slot->bytes.data(), objectURI.data(), objectURI.size());
    std::memcpy(slot->bytes.data() + objectURI.size(), eventName.data(), eventName.size());
    const std::size_t used = objectURI.size() + eventName.size();
    // pack answers 0 when the data does not fit in the slotBytes - used bytes left or has no
    // packed form; the event still goes out, with null data.
    slot->dataSize = static_cast<std::uint32_t>(
        PackedValue::pack(data, std::span<std::uint8_t>(slot->bytes.data() + used, slotBytes - used)));
    if (slot->dataSize == 0) {
        dataLeftOut.fetch_add(1, std::memory_order_relaxed);
    }
    // The release store publishes every field written above to pop's acquire load.
    slot->sequence.store(position + 1, std::memory_order_release);
    sem_post(&wakeUps);
    return true;
}

void EventHandoffQueue::countDropped() noexcept {
    // The first loss since the counts were last taken wakes the delivery thread, so that it is
    // logged without waiting for a later event.
    if (dropped.fetch_add(1, std::memory_order_relaxed) == 0) {
        sem_post(&wakeUps);
    }
}

// push reads this flag once on entry, so a push already past that check still completes.
void EventHandoffQueue::close() noexcept { closed.store(true); }

bool EventHandoffQueue::pop(Event& event) {
    Slot& slot = slots[dequeuePosition & (capacity - 1)];
    if (slot.sequence.load(std::memory_order_acquire) != dequeuePosition + 1) {
        return false;
    }
    // Freed for the next round however reading it ends.
    struct Release {
        EventHandoffQueue& queue;
        Slot& slot;
        ~Release() {
            // Runs even when an assignment or unpack below throws, so the slot is freed for the
            // producer one round later and the queue moves past that event.
            slot.sequence.store(queue.dequeuePosition + capacity, std::memory_order_release);
            ++queue.dequeuePosition;
        }
    } release{*this, slot};
    const auto* bytes = reinterpret_cast<const char*>(slot.bytes.data());
    // Decimal text of the numeric ID, as the header promises.
    event.id = std::to_string(slot.id);
    event.timestamp = slot.timestamp;
    event.objectURI.assign(bytes, slot.uriSize);
    event.eventName.assign(bytes + slot.uriSize, slot.nameSize);
    event.data = slot.dataSize == 0 ? TSAny()
                                    : PackedValue::unpack(std::span<const std::uint8_t>(
                                          slot.bytes.data() + slot.uriSize + slot.nameSize, slot.dataSize));
    return true;
}

void EventHandoffQueue::wait() noexcept {
    // Retried only when a signal interrupts the wait; any other error returns at once.
    while (sem_wait(&wakeUps) != 0 && errno == EINTR) {
    }
}

void EventHandoffQueue::wake() noexcept { sem_post(&wakeUps); }

// enqueuePosition only grows, one step per claimed slot, so it counts every event queued and never
// a dropped one.
std::uint64_t EventHandoffQueue::queuedCount() const noexcept { return enqueuePosition.load(); }

std::uint64_t EventHandoffQueue::takeDroppedCount() noexcept { return dropped.exchange(0); }

std::uint64_t EventHandoffQueue::takeDataLeftOutCount() noexcept { return dataLeftOut.exchange(0); }

} // namespace tessaron
