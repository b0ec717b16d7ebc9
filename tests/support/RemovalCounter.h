#pragma once

#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include <map>
#include <mutex>
#include <thread>

namespace tessaron::test {

// Counts the store's removal notices per object while it lives. The store reports an engine's
// removal twice: when it leaves the store and when it is deleted. Counted by address, which a
// later object may reuse: compare with a count taken before. Guarded, since a deletion handed off
// by a block is reported on another thread.
class RemovalCounter : public TessaronObjectStoreDelegate {
public:
    RemovalCounter();
    ~RemovalCounter() override;

    void onObjectAdded(TessaronObject*) override;
    void onObjectRemoved(TessaronObject* object) override;

    int count(const TessaronObject* object) const;
    // The thread of the object's last removal notice (none before the first).
    std::thread::id lastRemovalThread(const TessaronObject* object) const;

private:
    mutable std::mutex mutex;
    std::map<const TessaronObject*, int> removals;
    std::map<const TessaronObject*, std::thread::id> lastThreads;
};

} // namespace tessaron::test
