#include "tessaron/core/EventEmitter.h"

#include "tessaron/core/Counter.h"
#include "tessaron/core/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

// The emissions and listener calls in progress on this thread, linked through their stack
// frames, so that a wait can leave out this thread's own enclosing calls.
struct CallFrame {
    const void* subject;
    CallFrame* enclosing;
};

thread_local CallFrame* innermostCallFrame = nullptr;
// Work to run once this thread has left its outermost emission; allocated only when work is
// handed in, so emitting threads that never defer anything never allocate here.
thread_local std::vector<std::function<void()>>* afterEmissionTasks = nullptr;
// EmissionTails open on this thread: they count as part of an emission.
thread_local unsigned int openEmissionTails = 0;

bool isInsideEmission() { return innermostCallFrame != nullptr || openEmissionTails > 0; }

// Declared before an emission's other scopes: once they have let go of the emitter and the
// emission was the outermost one (no tail open either), runs the work handed in meanwhile (a
// listener destroying the emitter's owner), also work that work hands in.
class OutermostEmissionEnd {
public:
    OutermostEmissionEnd() = default;
    ~OutermostEmissionEnd() {
        if (isInsideEmission() || afterEmissionTasks == nullptr) {
            return;
        }
        while (!afterEmissionTasks->empty()) {
            std::vector<std::function<void()>> tasks = std::move(*afterEmissionTasks);
            afterEmissionTasks->clear();
            for (auto& task : tasks) {
                task();
            }
        }
    }

    OutermostEmissionEnd(const OutermostEmissionEnd&) = delete;
    OutermostEmissionEnd& operator=(const OutermostEmissionEnd&) = delete;
};

class CallFrameScope {
public:
    explicit CallFrameScope(const void* subject) : frame{subject, innermostCallFrame} {
        innermostCallFrame = &frame;
    }
    ~CallFrameScope() { innermostCallFrame = frame.enclosing; }

    CallFrameScope(const CallFrameScope&) = delete;
    CallFrameScope& operator=(const CallFrameScope&) = delete;

private:
    CallFrame frame;
};

unsigned int countOwnCallFrames(const void* subject) {
    unsigned int count = 0;
    for (const CallFrame* frame = innermostCallFrame; frame != nullptr; frame = frame->enclosing) {
        if (frame->subject == subject) {
            ++count;
        }
    }
    return count;
}

// Which emissions may still read what a control thread replaced, without making emission wait,
// lock or allocate. Emissions are counted by phase: a control thread closes the open phase once
// the one before it has no emission left in flight, so a thing replaced while a phase was open
// waits only for the emissions of that phase and the one before it, even while emissions overlap
// without end.
class EmissionPhases {
public:
    // Emitting side, wait-free: answers the parity of the phase the emission counts in.
    unsigned int enter() { return static_cast<unsigned int>(started.fetch_add(1) >> 63); }
    void leave(unsigned int parity) { ended[parity].fetch_add(1); }

    // Any thread: at least the emissions in flight when it returns (ends are read before starts).
    std::uint64_t inFlight() const {
        const std::uint64_t endedBoth = ended[0].load() + ended[1].load();
        return (started.load() & ~parityBit) - endedBoth;
    }

    // Control side.
    std::uint64_t openPhase() const {
        std::lock_guard<std::mutex> lock(mutex);
        return phase;
    }

    // Closes the open phase when the one before has drained; answers the first phase that may
    // still have emissions in flight.
    std::uint64_t settle() {
        std::lock_guard<std::mutex> lock(mutex);
        if (closedPhasePending && drained(phase - 1)) {
            closedPhasePending = false;
        }
        if (!closedPhasePending) {
            const std::uint64_t startedBefore = started.fetch_xor(parityBit) & ~parityBit;
            startedInClosedPhases[phase & 1] += startedBefore - startedAtLastClose;
            startedAtLastClose = startedBefore;
            ++phase;
            closedPhasePending = !drained(phase - 1);
        }
        return closedPhasePending ? phase - 1 : phase;
    }

private:
    static constexpr std::uint64_t parityBit = std::uint64_t{1} << 63;

    // Under mutex. Every earlier phase of the same parity has drained and the next one is not
    // open yet, so the phase's own emissions are all that its parity counts beyond them.
    bool drained(std::uint64_t closed) const { return ended[closed & 1].load() == startedInClosedPhases[closed & 1]; }

    // The open phase's parity in the top bit, the emissions started so far below it.
    std::atomic<std::uint64_t> started{0};
    // Emissions ended, by the parity of the phase they started in.
    std::atomic<std::uint64_t> ended[2] = {0, 0};

    mutable std::mutex mutex;
    std::uint64_t phase = 0;
    // The phase before the open one has emissions in flight.
    bool closedPhasePending = false;
    std::uint64_t startedInClosedPhases[2] = {0, 0};
    std::uint64_t startedAtLastClose = 0;
};

// Counts an emission in its phase until it ends, also by an exception.
class EmissionScope {
public:
    explicit EmissionScope(EmissionPhases& phases) : phases(phases), parity(phases.enter()) {}
    ~EmissionScope() { phases.leave(parity); }

    EmissionScope(const EmissionScope&) = delete;
    EmissionScope& operator=(const EmissionScope&) = delete;

private:
    EmissionPhases& phases;
    const unsigned int parity;
};

// Decrements an in-flight count when a call ends, also by an exception.
class InFlightScope {
public:
    explicit InFlightScope(std::atomic<unsigned int>& count) : count(count) { count.fetch_add(1); }
    ~InFlightScope() { count.fetch_sub(1); }

    InFlightScope(const InFlightScope&) = delete;
    InFlightScope& operator=(const InFlightScope&) = delete;

private:
    std::atomic<unsigned int>& count;
};

struct ListenerRecord {
    ListenerRecord(unsigned int id, EventEmitter::Listener listener) : id(id), listener(std::move(listener)) {}

    const unsigned int id;
    const EventEmitter::Listener listener;
    // Set by removal before it waits; "running" counts calls in progress on any thread. Both are
    // sequentially consistent: either an emission sees the mark, or the removal sees its call.
    std::atomic<bool> removed{false};
    std::atomic<unsigned int> running{0};
};

using ListenerList = std::vector<std::shared_ptr<ListenerRecord>>;

struct ListenerEntry {
    std::string eventName;
    ListenerList listeners; // ascending ID
};

// Never changed once published.
struct Snapshot {
    std::vector<ListenerEntry> entries; // ascending event name
    const ListenerEntry* wildcard = nullptr;

    const ListenerEntry* find(const std::string& eventName) const {
        const auto found = std::lower_bound(entries.begin(), entries.end(), eventName,
                                            [](const ListenerEntry& entry, const std::string& name) {
                                                return entry.eventName < name;
                                            });
        return found != entries.end() && found->eventName == eventName ? &*found : nullptr;
    }
};

void callListener(ListenerRecord& record, const std::string& eventName, const TSAny& data) {
    InFlightScope running(record.running);
    if (record.removed.load()) {
        return;
    }
    CallFrameScope frame(&record);
    record.listener(eventName, data);
}

void deliver(const ListenerEntry& entry, const std::string& eventName, const TSAny& data) {
    for (const auto& record : entry.listeners) {
        callListener(*record, eventName, data);
    }
}

} // namespace

class EventEmitter::Impl {
public:
    // Read by emitting threads; null while no listener was ever added.
    std::atomic<const Snapshot*> current{nullptr};
    EmissionPhases emissions;

    // Control side, under writerMutex.
    std::mutex writerMutex;
    std::unique_ptr<const Snapshot> published;
    // Replaced snapshots, by the phase open when they were replaced (ascending).
    std::vector<std::pair<std::uint64_t, std::unique_ptr<const Snapshot>>> retired;
    Counter listenerIds;

    // Under writerMutex.
    void publish(std::unique_ptr<Snapshot> next) {
        next->wildcard = next->find("*");
        std::unique_ptr<const Snapshot> previous = std::move(published);
        published = std::move(next);
        current.store(published.get());
        if (previous) {
            retired.emplace_back(emissions.openPhase(), std::move(previous));
        }
        // An emission that starts after the store above sees the new snapshot, so once the
        // emissions in flight then have ended none can still hold the one it replaced.
        if (!retired.empty()) {
            const std::uint64_t settled = emissions.settle();
            retired.erase(retired.begin(), std::find_if(retired.begin(), retired.end(), [settled](const auto& entry) {
                              return entry.first >= settled;
                          }));
        }
    }
};

EventEmitter::EventEmitter() : impl(std::make_unique<Impl>()) {}

EventEmitter::~EventEmitter() { waitForEmissionsOnOtherThreads(); }

bool EventEmitter::hasEmissionsInFlight() const { return impl->emissions.inFlight() != 0; }

std::uint64_t EventEmitter::openEmissionPhase() const { return impl->emissions.openPhase(); }

std::uint64_t EventEmitter::settleEmissionPhases() { return impl->emissions.settle(); }

void EventEmitter::waitForEmissionsOnOtherThreads() const {
    const Impl* state = impl.get();
    waitUntil([state] { return state->emissions.inFlight() <= countOwnCallFrames(state); });
}

unsigned int EventEmitter::addEventListener(const std::string& eventName, Listener listener) {
    std::lock_guard<std::mutex> lock(impl->writerMutex);
    const unsigned int id = impl->listenerIds.getNext();
    auto next = impl->published ? std::make_unique<Snapshot>(*impl->published) : std::make_unique<Snapshot>();
    auto& entries = next->entries;
    auto position = std::lower_bound(entries.begin(), entries.end(), eventName,
                                     [](const ListenerEntry& entry, const std::string& name) {
                                         return entry.eventName < name;
                                     });
    if (position == entries.end() || position->eventName != eventName) {
        position = entries.insert(position, ListenerEntry{eventName, {}});
    }
    // IDs only grow, so appending keeps the entry in ascending ID order.
    position->listeners.push_back(std::make_shared<ListenerRecord>(id, std::move(listener)));
    impl->publish(std::move(next));
    return id;
}

bool EventEmitter::removeEventListener(unsigned int listenerID) {
    const Removal removal = detachEventListener(listenerID);
    removal.waitForRunningCalls();
    return static_cast<bool>(removal);
}

EventEmitter::Removal EventEmitter::detachEventListener(unsigned int listenerID) {
    std::lock_guard<std::mutex> lock(impl->writerMutex);
    if (!impl->published) {
        return Removal();
    }
    auto next = std::make_unique<Snapshot>(*impl->published);
    std::shared_ptr<ListenerRecord> record;
    for (auto entry = next->entries.begin(); entry != next->entries.end(); ++entry) {
        auto& listeners = entry->listeners;
        const auto found = std::find_if(listeners.begin(), listeners.end(),
                                        [listenerID](const auto& candidate) { return candidate->id == listenerID; });
        if (found != listeners.end()) {
            record = *found;
            listeners.erase(found);
            if (listeners.empty()) {
                next->entries.erase(entry);
            }
            break;
        }
    }
    if (!record) {
        return Removal();
    }
    record->removed.store(true);
    impl->publish(std::move(next));
    return Removal(std::move(record));
}

bool EventEmitter::isEmittingOnThisThread() { return isInsideEmission(); }

void EventEmitter::runAfterEmissions(std::function<void()> task) {
    if (!isInsideEmission()) {
        task();
        return;
    }
    // Freed with the thread; a running task's own work is appended to the same list.
    thread_local std::vector<std::function<void()>> tasks;
    afterEmissionTasks = &tasks;
    tasks.push_back(std::move(task));
}

EventEmitter::EmissionTail::EmissionTail() noexcept { ++openEmissionTails; }

EventEmitter::EmissionTail::~EmissionTail() {
    --openEmissionTails;
    const OutermostEmissionEnd end;
}

EventEmitter::Removal::Removal() = default;

EventEmitter::Removal::Removal(std::shared_ptr<void> listener) : listener(std::move(listener)) {}

EventEmitter::Removal::operator bool() const { return listener != nullptr; }

void EventEmitter::Removal::waitForRunningCalls() const {
    if (!listener) {
        return;
    }
    const auto* removed = static_cast<const ListenerRecord*>(listener.get());
    waitUntil([removed] { return removed->running.load() <= countOwnCallFrames(removed); });
}

void EventEmitter::emitEvent(const std::string& eventName, const TSAny& data) {
    Impl& state = *impl;
    // Nothing to walk and nothing to protect while no listener was ever added.
    if (state.current.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    const OutermostEmissionEnd deferredWork;
    EmissionScope emission(state.emissions);
    CallFrameScope frame(&state);
    const Snapshot* snapshot = state.current.load();
    if (const ListenerEntry* named = snapshot->find(eventName)) {
        deliver(*named, eventName, data);
    }
    if (snapshot->wildcard != nullptr) {
        deliver(*snapshot->wildcard, eventName, data);
    }
}

} // namespace tessaron
