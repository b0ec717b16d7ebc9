/*
 * Keeps a mutex-guarded list of entries from callbacks on any thread. add wakes every waiter, and
 * waitFor blocks until an entry has occurred often enough or the timeout passes.
 */
#include "support/CallbackJournal.h"

#include <algorithm>

namespace tessaron::test {

void CallbackJournal::add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(entry);
    changed.notify_all();
}

std::vector<std::string> CallbackJournal::entries() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

// The predicate is checked before waiting, so entries already recorded return true at once. It
// counts matching entries, so times 2 needs two adds of the same text.
bool CallbackJournal::waitFor(const std::string& entry, std::size_t times, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), entry)) >= times;
    });
}

std::size_t CallbackJournal::count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), entry));
}

} // namespace tessaron::test
