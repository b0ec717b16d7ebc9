#pragma once

#include "tessaron/core/Event.h"
#include "tessaron/core/Export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <semaphore.h>

namespace tessaron {

class TSAny;

// Hands emitted events from any thread, audio threads included, to one delivery thread, which
// builds whatever it sends from them there.
//
// Handing over allocates nothing and takes no lock: the queue is a fixed ring of slots allocated
// by the constructor (a bounded multi-producer queue with a sequence number per slot), and each
// slot has room for the object's URI, the event name and the data packed by PackedValue, in
// slotBytes together. What does not fit is bounded, never allocated:
// - a full queue drops the event;
// - a URI and name longer than a slot drop the event;
// - data that does not fit in the rest of the slot (or has no packed form: a callable, a raw
//   pointer) is left out: the event is delivered with null data.
// Each case is counted; the delivery thread (or a thread waiting for it) takes the counts and logs
// them.
//
// Producers post a semaphore (no lock: a futex wake-up when the consumer sleeps) after each event,
// and after a dropped one when it is the first since the counts were last taken.
//
// Threads: push and close on any thread; wait and pop on the one delivery thread; wake and the
// take* counts on any.
class TESSARON_API EventHandoffQueue {
public:
    // About 80 blocks' worth of events of every listened object at once before any is lost.
    static constexpr std::size_t capacity = 128;
    // A URI, an event name and a small map of numbers or texts, with room to spare.
    static constexpr std::size_t slotBytes = 1024;

    EventHandoffQueue();
    ~EventHandoffQueue();
    EventHandoffQueue(const EventHandoffQueue&) = delete;
    EventHandoffQueue& operator=(const EventHandoffQueue&) = delete;

    // Any thread: no allocation, no lock. False when the event was dropped (counted), or the queue
    // is closed (not counted).
    bool push(unsigned int id, std::int64_t timestamp, const std::string& objectURI, const std::string& eventName,
              const TSAny& data) noexcept;
    // Later pushes are ignored. Any thread.
    void close() noexcept;

    // Delivery thread. The oldest event, when there is one; its "id" is the decimal number.
    bool pop(Event& event);
    // Delivery thread. Blocks until a push or wake since the last return (possibly at once).
    void wait() noexcept;
    // Any thread: ends one wait.
    void wake() noexcept;

    // Any thread: how many events were queued so far (not dropped).
    std::uint64_t queuedCount() const noexcept;
    // Counts since the last take.
    std::uint64_t takeDroppedCount() noexcept;
    std::uint64_t takeDataLeftOutCount() noexcept;

private:
    struct Slot;

    void countDropped() noexcept;

    std::unique_ptr<Slot[]> slots;
    std::atomic<std::uint64_t> enqueuePosition{0};
    // Delivery thread only.
    std::uint64_t dequeuePosition = 0;
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> dataLeftOut{0};
    sem_t wakeUps;
};

} // namespace tessaron
