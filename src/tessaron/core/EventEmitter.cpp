#include "tessaron/core/EventEmitter.h"

#include "tessaron/core/ThreadTaskList.h"
#include "tessaron/core/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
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
// handed in, so emitting threads that never defer anything never allocate here. Usable also from
// a host's static destructors, after the exiting thread's thread_local objects have gone.
thread_local ThreadTaskList afterEmissionTasks;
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
        ThreadTaskList::Tasks* const pending = afterEmissionTasks.find();
        if (isInsideEmission() || pending == nullptr) {
            return;
        }
        while (!pending->empty()) {
            ThreadTaskList::Tasks tasks = std::move(*pending);
            pending->clear();
            for (auto& task : tasks) {
                task();
            }
        }
        afterEmissionTasks.release();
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

struct ListenerEntry;

struct ListenerRecord {
    ListenerRecord(unsigned int id, std::uint64_t sequence, EventEmitter::Listener listener)
        : id(id), sequence(sequence), listener(std::move(listener)) {}

    const unsigned int id;
    // Its place among all the listeners ever added to the emitter: unlike the IDs, which the
    // interface keeps to 32 bits, it never wraps.
    const std::uint64_t sequence;
    const EventEmitter::Listener listener;
    // Set by removal before it waits; "running" counts calls in progress on any thread. Both are
    // sequentially consistent: either an emission sees the mark, or the removal sees its call.
    std::atomic<bool> removed{false};
    std::atomic<unsigned int> running{0};
    // The listener of the same name added next after it, which emissions walk to. Unlinking
    // leaves it as it was, so an emission standing here still reaches every later listener; the
    // record is freed only once such emissions have ended.
    std::atomic<ListenerRecord*> next{nullptr};
    // Control side, under the writer mutex.
    ListenerRecord* previous = nullptr;
    ListenerEntry* entry = nullptr;
};

// Each name is on level 0 and on every further level with chance 1/4: 12 levels keep lookups
// logarithmic up to 4^12 (16 million) names on one emitter.
constexpr int nameLevels = 12;

// One event name's listeners in the order they were added (ascending ID), and that name's node in
// the emitter's skip list of names. Never moved once linked, so additions and removals change
// single pointers that emissions read while they walk.
struct ListenerEntry {
    ListenerEntry(std::string eventName, int levels) : eventName(std::move(eventName)), levels(levels) {}

    const std::string eventName;
    const int levels;
    // The next name on each of the entry's levels; kept as they were when it is unlinked, as a
    // record's `next` is.
    std::atomic<ListenerEntry*> next[nameLevels] = {};
    std::atomic<ListenerRecord*> first{nullptr};
    // Control side.
    ListenerRecord* last = nullptr;
};

// The event names that have listeners, in ascending order: a skip list that emissions search
// without lock while one control thread at a time links and unlinks names. Levels are drawn at
// random on the control thread, so no order in which names come and go can make lookups linear.
class NameList {
public:
    NameList() = default;
    ~NameList() {
        for (ListenerEntry* entry = head.next[0].load(); entry != nullptr;) {
            delete std::exchange(entry, entry->next[0].load());
        }
    }

    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // Any thread. One comparison per entry visited, and done at the first level that has the name.
    const ListenerEntry* find(const std::string& eventName) const {
        const ListenerEntry* node = &head;
        for (int level = levelsInUse.load(std::memory_order_relaxed); level-- > 0;) {
            for (const ListenerEntry* next = node->next[level].load(); next != nullptr; next = node->next[level].load()) {
                const int order = next->eventName.compare(eventName);
                if (order == 0) {
                    return next;
                }
                if (order > 0) {
                    break;
                }
                node = next;
            }
        }
        return nullptr;
    }

    // Control side: the name's entry, linked first when the name has none.
    ListenerEntry& obtain(const std::string& eventName) {
        ListenerEntry* before[nameLevels];
        findPredecessors(eventName, before);
        ListenerEntry* const found = before[0]->next[0].load();
        if (found != nullptr && found->eventName == eventName) {
            return *found;
        }
        const int levels = drawLevels();
        auto* entry = new ListenerEntry(eventName, levels);
        // Complete before any level links it, so an emission that reaches it on one level can
        // go on from it on every lower one.
        for (int level = 0; level < levels; ++level) {
            entry->next[level].store(before[level]->next[level].load());
        }
        if (levels > levelsInUse.load(std::memory_order_relaxed)) {
            levelsInUse.store(levels);
        }
        for (int level = 0; level < levels; ++level) {
            before[level]->next[level].store(entry);
        }
        return *entry;
    }

    // Control side: takes the entry out of every level; the caller frees it once no emission can
    // stand on it.
    std::unique_ptr<ListenerEntry> unlink(ListenerEntry& entry) {
        ListenerEntry* before[nameLevels];
        findPredecessors(entry.eventName, before);
        for (int level = entry.levels; level-- > 0;) {
            before[level]->next[level].store(entry.next[level].load());
        }
        return std::unique_ptr<ListenerEntry>(&entry);
    }

private:
    // The last entry before the name on each level.
    void findPredecessors(const std::string& eventName, ListenerEntry* (&before)[nameLevels]) {
        ListenerEntry* node = &head;
        for (int level = nameLevels; level-- > 0;) {
            for (ListenerEntry* next = node->next[level].load(); next != nullptr && next->eventName < eventName;
                 next = node->next[level].load()) {
                node = next;
            }
            before[level] = node;
        }
    }

    static int drawLevels() {
        // A few bytes per thread: the draws need no quality, only no pattern a caller can steer.
        thread_local std::minstd_rand generator{std::random_device{}()};
        int levels = 1;
        while (levels < nameLevels && ((generator() >> 16) & 3u) == 0) {
            ++levels;
        }
        return levels;
    }

    // Its name is never compared.
    ListenerEntry head{std::string(), nameLevels};
    // Never lowered: a search from a level with no names only costs a null test.
    std::atomic<int> levelsInUse{1};
};

void callListener(ListenerRecord& record, const std::string& eventName, const TSAny& data) {
    InFlightScope running(record.running);
    if (record.removed.load()) {
        return;
    }
    CallFrameScope frame(&record);
    record.listener(eventName, data);
}

// Calls the entry's listeners up to the newest one the emission may call.
void deliver(const ListenerEntry& entry, std::uint64_t newest, const std::string& eventName, const TSAny& data) {
    for (ListenerRecord* record = entry.first.load(); record != nullptr && record->sequence <= newest;
         record = record->next.load()) {
        callListener(*record, eventName, data);
    }
}

} // namespace

class EventEmitter::Impl {
public:
    EmissionPhases emissions;
    NameList names;
    // The "*" entry, null while it has no listener.
    std::atomic<const ListenerEntry*> wildcard{nullptr};
    // The sequence of the listener added last, 0 while none was: an emission calls only the
    // listeners added before it began, and none while no listener was ever added.
    std::atomic<std::uint64_t> newestSequence{0};

    // Control side, under writerMutex.
    std::mutex writerMutex;
    std::unordered_map<unsigned int, std::shared_ptr<ListenerRecord>> records;
    unsigned int lastID = 0;
    // Taken out while emissions may still stand on them, by the phase open then (ascending).
    struct Retired {
        std::uint64_t phase;
        std::shared_ptr<ListenerRecord> record;
        std::unique_ptr<ListenerEntry> entry;
    };
    std::vector<Retired> retired;

    // Under writerMutex, after each change: an emission that starts after it no longer reaches
    // what it took out, so once the emissions in flight then have ended none can.
    void freeSettled() {
        if (retired.empty()) {
            return;
        }
        const std::uint64_t settled = emissions.settle();
        retired.erase(retired.begin(), std::find_if(retired.begin(), retired.end(), [settled](const Retired& entry) {
                          return entry.phase >= settled;
                      }));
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
    Impl& state = *impl;
    std::lock_guard<std::mutex> lock(state.writerMutex);
    // After 2^32 additions the IDs come round again: past those still in use.
    unsigned int id = state.lastID;
    do {
        ++id;
    } while (id == 0 || state.records.count(id) > 0);
    state.lastID = id;
    const std::uint64_t sequence = state.newestSequence.load() + 1;
    auto record = std::make_shared<ListenerRecord>(id, sequence, std::move(listener));
    ListenerEntry& entry = state.names.obtain(eventName);
    state.records.emplace(id, record);
    // Sequences only grow, so appending keeps the entry in the order of addition.
    record->entry = &entry;
    record->previous = entry.last;
    (entry.last != nullptr ? entry.last->next : entry.first).store(record.get());
    entry.last = record.get();
    if (eventName == "*") {
        state.wildcard.store(&entry);
    }
    state.newestSequence.store(sequence);
    state.freeSettled();
    return id;
}

bool EventEmitter::removeEventListener(unsigned int listenerID) {
    Removal removal = detachEventListener(listenerID);
    const bool removed = static_cast<bool>(removal);
    if (removed && isInsideEmission()) {
        // The call running elsewhere may itself be waiting, inside its own emission, for a
        // listener of this one: wait once this thread's emissions have ended.
        runAfterEmissions([removal = std::move(removal)] { removal.waitForRunningCalls(); });
    } else {
        removal.waitForRunningCalls();
    }
    return removed;
}

EventEmitter::Removal EventEmitter::detachEventListener(unsigned int listenerID) {
    Impl& state = *impl;
    std::lock_guard<std::mutex> lock(state.writerMutex);
    const auto found = state.records.find(listenerID);
    if (found == state.records.end()) {
        return Removal();
    }
    std::shared_ptr<ListenerRecord> record = std::move(found->second);
    state.records.erase(found);
    record->removed.store(true);
    ListenerEntry& entry = *record->entry;
    ListenerRecord* const next = record->next.load();
    (record->previous != nullptr ? record->previous->next : entry.first).store(next);
    (next != nullptr ? next->previous : entry.last) = record->previous;
    std::unique_ptr<ListenerEntry> emptied;
    if (entry.last == nullptr) {
        if (state.wildcard.load() == &entry) {
            state.wildcard.store(nullptr);
        }
        emptied = state.names.unlink(entry);
    }
    state.retired.push_back(Impl::Retired{state.emissions.openPhase(), record, std::move(emptied)});
    state.freeSettled();
    return Removal(std::move(record));
}

bool EventEmitter::isEmittingOnThisThread() { return isInsideEmission(); }

void EventEmitter::runAfterEmissions(std::function<void()> task) {
    if (!isInsideEmission()) {
        task();
        return;
    }
    // A running task's own work is appended to the same list.
    afterEmissionTasks.get().push_back(std::move(task));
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
    if (state.newestSequence.load(std::memory_order_relaxed) == 0) {
        return;
    }
    const OutermostEmissionEnd deferredWork;
    EmissionScope emission(state.emissions);
    CallFrameScope frame(&state);
    // Loaded before the walk: a listener added from here on comes later in the sequence.
    const std::uint64_t newest = state.newestSequence.load();
    if (const ListenerEntry* named = state.names.find(eventName)) {
        deliver(*named, newest, eventName, data);
    }
    if (const ListenerEntry* wildcard = state.wildcard.load()) {
        deliver(*wildcard, newest, eventName, data);
    }
}

} // namespace tessaron
