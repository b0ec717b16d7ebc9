/*
 * Keeps the pipe name table as immutable sorted snapshots that writers copy, edit and publish
 * under a mutex, while readers reach the current one without a lock. Readers count themselves into
 * one of two counters chosen by the generation; each publish flips the generation and waits for
 * the old counter to drain before the replaced snapshot is freed.
 */
#include "tessaron/nodes/structure/PipeRegistry.h"

#include "tessaron/core/WaitUntil.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

template <typename Entries>
auto lowerBound(Entries& entries, const std::string& name) {
    // Entries stay sorted by name, so a lookup is a binary search, and the same search gives the
    // insertion point that keeps the order.
    return std::lower_bound(entries.begin(), entries.end(), name,
                            [](const auto& entry, const std::string& key) { return entry.first < key; });
}

} // namespace

// Never changed once published: entries in ascending name order.
class PipeRegistry::Snapshot {
public:
    std::vector<std::pair<std::string, Pipe*>> entries;

    auto position(const std::string& name) { return lowerBound(entries, name); }
    Pipe* find(const std::string& name) const {
        const auto found = lowerBound(entries, name);
        return found != entries.end() && found->first == name ? found->second : nullptr;
    }
};

PipeRegistry& PipeRegistry::getInstance() {
    static PipeRegistry* const instance = new PipeRegistry();
    return *instance;
}

// current must point at a valid, empty snapshot before any reader can load it.
PipeRegistry::PipeRegistry() : published(std::make_unique<const Snapshot>()) { current.store(published.get()); }

PipeRegistry::~PipeRegistry() = default;

// A reader counts itself in on the generation it saw and keeps that count only if the generation
// did not move meanwhile. Then any writer that moves the generation later waits for it, and any
// writer that moved it earlier had published before this reader loads the snapshot.
PipeRegistry::ReadScope::ReadScope() {
    PipeRegistry& registry = getInstance();
    for (;;) {
        const unsigned int seen = registry.generation.load();
        // The generation's low bit picks the counter: an even generation counts in readers[0], an
        // odd one in readers[1].
        slot = seen & 1u;
        registry.readers[slot].fetch_add(1);
        if (registry.generation.load() == seen) {
            break;
        }
        registry.readers[slot].fetch_sub(1);
    }
    snapshot = registry.current.load();
}

PipeRegistry::ReadScope::~ReadScope() { getInstance().readers[slot].fetch_sub(1); }

Pipe* PipeRegistry::ReadScope::find(const std::string& name) const { return snapshot->find(name); }

void PipeRegistry::add(const std::string& name, Pipe& pipe) {
    std::lock_guard<std::mutex> lock(writerMutex);
    // Each change edits a copy of the published table, so a snapshot that readers may hold is
    // never modified.
    auto next = std::make_unique<Snapshot>(*published);
    const auto found = next->position(name);
    if (found != next->entries.end() && found->first == name) {
        found->second = &pipe;
    } else {
        next->entries.emplace(found, name, &pipe);
    }
    publish(std::move(next));
}

bool PipeRegistry::rename(Pipe& pipe, const std::string& oldName, const std::string& newName) {
    std::lock_guard<std::mutex> lock(writerMutex);
    // Checked against the published table first, so a taken name, this pipe's own included, is
    // refused before anything is copied or published.
    if (published->find(newName) != nullptr) {
        return false;
    }
    auto next = std::make_unique<Snapshot>(*published);
    const auto old = next->position(oldName);
    // The old entry is erased only while it still points at this pipe; if another pipe holds that
    // name, its entry stays and the new one is only added.
    if (old != next->entries.end() && old->first == oldName && old->second == &pipe) {
        next->entries.erase(old);
    }
    next->entries.emplace(next->position(newName), newName, &pipe);
    publish(std::move(next));
    return true;
}

void PipeRegistry::remove(const std::string& name, const Pipe& pipe) {
    std::lock_guard<std::mutex> lock(writerMutex);
    auto next = std::make_unique<Snapshot>(*published);
    const auto found = next->position(name);
    if (found != next->entries.end() && found->first == name && found->second == &pipe) {
        next->entries.erase(found);
        // When the entry is missing or belongs to another pipe, nothing is published and no wait
        // happens.
        publish(std::move(next));
    }
}

void PipeRegistry::waitForReaders() {
    std::lock_guard<std::mutex> lock(writerMutex);
    drainGeneration();
}

void PipeRegistry::publish(std::unique_ptr<const Snapshot> next) {
    current.store(next.get());
    // previous keeps the replaced snapshot alive until this function returns, so it is freed only
    // after drainGeneration has seen its readers leave.
    std::unique_ptr<const Snapshot> previous = std::exchange(published, std::move(next));
    drainGeneration();
}

void PipeRegistry::drainGeneration() {
    // Example: generation 4 becomes 5, so new scopes count in readers[1] while this waits for
    // readers[0], where scopes opened on 4 counted in, to fall to zero.
    const unsigned int old = generation.fetch_add(1);
    std::atomic<unsigned int>& oldReaders = readers[old & 1u];
    waitUntil([&oldReaders] { return oldReaders.load() == 0; });
}

} // namespace tessaron
