/*
 * Registers itself with the object store for its lifetime and tallies removal notices per object
 * address, along with the thread of the latest notice. One mutex guards both maps, so notices from
 * any thread and queries from the test don't race.
 */
#include "support/RemovalCounter.h"

#include "tessaron/core/TessaronObjectStore.h"

namespace tessaron::test {

RemovalCounter::RemovalCounter() { TessaronObjectStore::getInstance().addDelegate(this); }

RemovalCounter::~RemovalCounter() { TessaronObjectStore::getInstance().removeDelegate(this); }

// Additions are ignored; only removals are counted.
void RemovalCounter::onObjectAdded(TessaronObject*) {}

void RemovalCounter::onObjectRemoved(TessaronObject* object) {
    const std::lock_guard<std::mutex> lock(mutex);
    ++removals[object];
    lastThreads[object] = std::this_thread::get_id();
}

int RemovalCounter::count(const TessaronObject* object) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = removals.find(object);
    return found == removals.end() ? 0 : found->second;
}

std::thread::id RemovalCounter::lastRemovalThread(const TessaronObject* object) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = lastThreads.find(object);
    return found == lastThreads.end() ? std::thread::id() : found->second;
}

} // namespace tessaron::test
