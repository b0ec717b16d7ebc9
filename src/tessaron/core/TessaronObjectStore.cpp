#include "tessaron/core/TessaronObjectStore.h"

#include "tessaron/core/Counter.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

constexpr const char* rootObjectID = "tessaron";

struct DelegateSlot {
    explicit DelegateSlot(TessaronObjectStoreDelegate* delegate) : delegate(delegate) {}

    TessaronObjectStoreDelegate* const delegate;
    // Held while the delegate is called; recursive so a delegate may remove itself.
    std::recursive_mutex callMutex;
    bool removed = false; // under callMutex
};

using DelegateList = std::vector<std::shared_ptr<DelegateSlot>>;

// Hashes of IDs and URIs: a polynomial over the characters, the first with the lowest power,
// modulo the prime 2^61 - 1, with a base drawn once per process. A client cannot know the base, so
// two different texts of up to n characters collide with probability below n / 2^61 whatever it
// sends. A text's hash and base^length (a Span) give the hash of the text joined with another, so
// an object's URI hash follows from its parent's and its own ID.
class TextHash {
public:
    struct Span {
        std::uint64_t hash;
        std::uint64_t power; // base^length

        bool operator==(const Span&) const = default;
    };

    TextHash() {
        std::random_device device;
        std::uniform_int_distribution<std::uint64_t> draw(std::uint64_t{1} << 8, modulus - 1);
        base = draw(device);
    }

    // The hash of the text c followed by the text hashed as `hash`.
    std::uint64_t prepend(char c, std::uint64_t hash) const {
        // Characters count from 1, so leading NUL characters still change the hash.
        return reduce(static_cast<unsigned __int128>(hash) * base + static_cast<unsigned char>(c) + 1);
    }

    std::uint64_t of(std::string_view text) const {
        std::uint64_t hash = 0;
        for (auto c = text.rbegin(); c != text.rend(); ++c) {
            hash = prepend(*c, hash);
        }
        return hash;
    }

    Span span(std::string_view text) const {
        std::uint64_t power = 1;
        for (std::size_t i = 0; i < text.size(); ++i) {
            power = reduce(static_cast<unsigned __int128>(power) * base);
        }
        return Span{of(text), power};
    }

    // The span of first's text followed by second's.
    static Span join(const Span& first, const Span& second) {
        return Span{reduce(static_cast<unsigned __int128>(first.power) * second.hash + first.hash),
                    reduce(static_cast<unsigned __int128>(first.power) * second.power)};
    }

private:
    static constexpr std::uint64_t modulus = (std::uint64_t{1} << 61) - 1;

    // The remainder of a value below 2^125 (2^61 is 1 modulo the prime). Always the least one, so
    // that a hash joined from parts equals the hash of the whole text.
    static std::uint64_t reduce(unsigned __int128 value) {
        const std::uint64_t once = static_cast<std::uint64_t>(value & modulus) + static_cast<std::uint64_t>(value >> 61);
        const std::uint64_t twice = (once & modulus) + (once >> 61);
        return twice >= modulus ? twice - modulus : twice;
    }

    std::uint64_t base;
};

// Objects grouped by a key: adding or removing one costs constant time on average however many
// share its key (every graph has an "inputNode").
template <typename Key>
class ObjectGroups {
public:
    using Group = std::unordered_set<TessaronObject*>;

    void add(const Key& key, TessaronObject* object) { groups[key].insert(object); }

    // An empty group goes, so keys of objects long gone take no memory.
    void remove(const Key& key, TessaronObject* object) {
        const auto found = groups.find(key);
        if (found != groups.end() && found->second.erase(object) == 1 && found->second.empty()) {
            groups.erase(found);
        }
    }

    // Null when no object has the key.
    const Group* find(const Key& key) const {
        const auto found = groups.find(key);
        return found == groups.end() ? nullptr : &found->second;
    }

private:
    std::unordered_map<Key, Group> groups;
};

// A release kept until the last call inside its object ends (releaseAfterCalls).
struct KeptRelease {
    TessaronObject* object;
    // The object and descendants that had calls counted in them at the last look.
    std::vector<TessaronObject*> busy;
    std::function<void()> release;
};

// Under the store's lock. Never destroyed: a release whose calls never end is kept to the process's
// end, not run while the statics it uses go.
std::vector<KeptRelease>& keptReleases() {
    static auto* const kept = new std::vector<KeptRelease>;
    return *kept;
}

// How many releases are kept, read by the end of every call without the lock. A call's end lowers
// its count and then reads this; releaseAfterCalls raises this and then reads the counts (all
// sequentially consistent): either the end sees a release kept, or the release sees the call gone.
std::atomic<std::size_t> keptCount{0};

template <typename Notification>
void notifyDelegates(const DelegateList& slots, Notification notify) {
    for (const auto& slot : slots) {
        std::lock_guard<std::recursive_mutex> lock(slot->callMutex);
        if (!slot->removed) {
            notify(*slot->delegate);
        }
    }
}

} // namespace

class TessaronObjectStore::Impl {
public:
    mutable std::mutex mutex;
    DelegateList delegates;
    Counter engineIDs;
    Counter graphIDs;
    Counter nodeIDs;
    Counter connectionIDs;
    const TextHash textHash;
    const TextHash::Span dot = textHash.span(".");
    // Each stored object with what it is indexed under: its ID's hash in byID, its URI's in
    // byURI, its parent in byParent.
    struct Entry {
        std::uint64_t idHash;
        TextHash::Span uri;
        TessaronObject* parent;
    };
    std::unordered_map<TessaronObject*, Entry> objects;
    ObjectGroups<std::uint64_t> byID;
    ObjectGroups<std::uint64_t> byURI;
    // Parentless objects under null.
    ObjectGroups<TessaronObject*> byParent;
    // Objects taken out of the store (by a removal of their own, not with an ancestor) and not yet
    // destroyed. What is made afterwards under one of them (a graph set on an engine being
    // destroyed) is neither stored nor found: a call into it would not be counted in the object
    // whose release is waiting for calls, which frees it too.
    std::unordered_set<const TessaronObject*> leftObjects;

    bool hasLeftAncestorUnderLock(const TessaronObject* object) const {
        for (const TessaronObject* ancestor = object->parentUnderLock(); ancestor != nullptr;
             ancestor = ancestor->parentUnderLock()) {
            if (leftObjects.count(ancestor) != 0) {
                return true;
            }
        }
        return false;
    }

    // The callers below hold `mutex` and the identity lock for reading.

    void index(TessaronObject* object, const Entry& entry) {
        byID.add(entry.idHash, object);
        byURI.add(entry.uri.hash, object);
        byParent.add(entry.parent, object);
    }

    void unindex(TessaronObject* object, const Entry& entry) {
        byID.remove(entry.idHash, object);
        byURI.remove(entry.uri.hash, object);
        byParent.remove(entry.parent, object);
    }

    bool isStored(const TessaronObject* object) const {
        return objects.find(const_cast<TessaronObject*>(object)) != objects.end();
    }

    // "." and the ID, as they follow the parent's URI.
    TextHash::Span segmentOf(const TessaronObject* object) const {
        return TextHash::join(dot, textHash.span(object->objectIDUnderLock()));
    }

    // Up the chain to the first stored ancestor, whose entry is kept current from the top down,
    // or to the top.
    TextHash::Span uriOf(const TessaronObject* object) const {
        TextHash::Span below = textHash.span(object->objectIDUnderLock());
        for (const TessaronObject* ancestor = object->parentUnderLock(); ancestor != nullptr;
             ancestor = ancestor->parentUnderLock()) {
            if (const auto stored = objects.find(const_cast<TessaronObject*>(ancestor)); stored != objects.end()) {
                return TextHash::join(TextHash::join(stored->second.uri, dot), below);
            }
            below = TextHash::join(TextHash::join(textHash.span(ancestor->objectIDUnderLock()), dot), below);
        }
        return below;
    }

    Entry entryOf(const TessaronObject* object) const {
        return Entry{textHash.of(object->objectIDUnderLock()), uriOf(object), object->parentUnderLock()};
    }

    // Brings a stored object's entries up to its current ID, parent and the given URI; false
    // when they were current or it is not stored.
    bool refresh(TessaronObject* object, const TextHash::Span& uri) {
        const auto found = objects.find(object);
        if (found == objects.end()) {
            return false;
        }
        const Entry current{textHash.of(object->objectIDUnderLock()), uri, object->parentUnderLock()};
        if (found->second.idHash == current.idHash && found->second.uri == current.uri &&
            found->second.parent == current.parent) {
            return false;
        }
        unindex(object, found->second);
        found->second = current;
        index(object, current);
        return true;
    }

    // The URIs of the stored descendants follow the object's, whose URI is given: parents first,
    // each child's from its parent's, through objects outside the store too (the store's own
    // parent index knows only stored ones), and below a stored object only when its URI changed.
    // Costs in proportion to the descendants reached.
    void refreshDescendants(TessaronObject* object, const TextHash::Span& uri) {
        std::vector<std::pair<TessaronObject*, TextHash::Span>> pending{{object, uri}};
        while (!pending.empty()) {
            const auto [parent, parentURI] = pending.back();
            pending.pop_back();
            for (TessaronObject* child = parent->firstChildUnderLock(); child != nullptr;
                 child = child->nextSiblingUnderLock()) {
                const TextHash::Span childURI = TextHash::join(parentURI, segmentOf(child));
                if (refresh(child, childURI) || !isStored(child)) {
                    pending.emplace_back(child, childURI);
                }
            }
        }
    }

    // After a change of the object's ID or parent. The caller holds `mutex` and the identity
    // lock.
    void reindexUnderLock(TessaronObject* object) {
        const TextHash::Span uri = uriOf(object);
        refresh(object, uri);
        refreshDescendants(object, uri);
    }

    void reindex(TessaronObject* object) {
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        reindexUnderLock(object);
    }

    // Compares without building the URI: the text must end in "." + ID for every object up the
    // chain and equal the ID of the parentless top.
    static bool hasURI(const TessaronObject* object, std::string_view uri) {
        for (;;) {
            const std::string& id = object->objectIDUnderLock();
            const TessaronObject* parent = object->parentUnderLock();
            if (parent == nullptr) {
                return uri == id;
            }
            if (uri.size() <= id.size() || !uri.ends_with(id) || uri[uri.size() - id.size() - 1] != '.') {
                return false;
            }
            uri.remove_suffix(id.size() + 1);
            object = parent;
        }
    }

    TessaronObject* findByID(std::string_view id) const { return findByID(id, textHash.of(id)); }

    TessaronObject* findByID(std::string_view id, std::uint64_t hash) const {
        if (const ObjectGroups<std::uint64_t>::Group* candidates = byID.find(hash)) {
            for (TessaronObject* candidate : *candidates) {
                if (candidate->objectIDUnderLock() == id) {
                    return candidate;
                }
            }
        }
        return nullptr;
    }

    // Every stored object is indexed by the hash of its whole URI, kept current through every
    // rename and move above it, so the text is hashed once and only objects of that hash are
    // checked: a URI that names no object costs what one that names an object costs, however many
    // objects end in the same ID. Failing that, the text as an ID, by the same hash.
    // An object still stored under one that has left (made or moved there meanwhile) is not
    // found: a call into it would not hold up the release of what it lies in.
    TessaronObject* findByURIOrID(std::string_view uri) const {
        const std::uint64_t hash = textHash.of(uri);
        if (const ObjectGroups<std::uint64_t>::Group* candidates = byURI.find(hash)) {
            for (TessaronObject* candidate : *candidates) {
                if (hasURI(candidate, uri)) {
                    return reachable(candidate);
                }
            }
        }
        return reachable(findByID(uri, hash));
    }

    TessaronObject* reachable(TessaronObject* object) const {
        return object == nullptr || leftObjects.empty() || !hasLeftAncestorUnderLock(object) ? object : nullptr;
    }

    // The object and its descendants with calls counted in them. The caller holds `mutex`.
    std::vector<TessaronObject*> busyIn(TessaronObject* object) const {
        std::vector<TessaronObject*> busy;
        std::vector<TessaronObject*> pending{object};
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        while (!pending.empty()) {
            TessaronObject* next = pending.back();
            pending.pop_back();
            if (next->callsInProgress().load(std::memory_order_seq_cst) != 0) {
                busy.push_back(next);
            }
            for (TessaronObject* child = next->firstChildUnderLock(); child != nullptr;
                 child = child->nextSiblingUnderLock()) {
                pending.push_back(child);
            }
        }
        return busy;
    }

    std::string generateID(const char* prefix, Counter& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        for (;;) {
            std::string candidate = prefix + std::to_string(counter.getNext());
            if (findByID(candidate) == nullptr) {
                return candidate;
            }
        }
    }
};

TessaronObjectStore& TessaronObjectStore::getInstance() {
    // Never destroyed: threads a host leaves running at exit (an engine's io thread, a stream's
    // callback) still find objects through it while the statics go.
    static auto* const instance = new TessaronObjectStore;
    return *instance;
}

TessaronObjectStore::TessaronObjectStore() : impl(std::make_unique<Impl>()) {}

TessaronObjectStore::~TessaronObjectStore() = default;

void TessaronObjectStore::addObject(TessaronObject* object) {
    const std::string id = object->getObjectID();
    // Only for the trace: an object made inside another's constructor (a subgraph's inner graph)
    // is added before its ancestors have IDs, and its URI follows them once they do.
    if (Logger::isEnabled(LogLevel::Trace)) {
        Logger::trace("[TessaronObjectStore] Adding object with ID '" + logSafe(id) + "' and URI '" +
                      logSafe(object->getURI()) + "'.");
    }
    if (id.empty()) {
        Logger::error("[TessaronObjectStore] Cannot add object with empty ID.");
        return;
    }
    DelegateList toNotify;
    bool underALeftObject = false;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        underALeftObject = impl->hasLeftAncestorUnderLock(object);
        // A repeated notice would make a delegate subscribe twice to the same object.
        if (!underALeftObject) {
            impl->leftObjects.erase(object);
            const Impl::Entry entry = impl->entryOf(object);
            if (impl->objects.try_emplace(object, entry).second) {
                // Descendants added first took their URIs from the chain, and followed every change of it.
                impl->index(object, entry);
                toNotify = impl->delegates;
            }
        }
    }
    if (underALeftObject) {
        Logger::debug("[TessaronObjectStore] Not adding object with ID '" + logSafe(id) +
                      "': an object above it has left the store.");
        return;
    }
    notifyDelegates(toNotify, [object](TessaronObjectStoreDelegate& delegate) { delegate.onObjectAdded(object); });
    if (Logger::isEnabled(LogLevel::Trace)) {
        Logger::trace("[TessaronObjectStore] Added object with ID '" + logSafe(id) + "'.");
    }
}

bool TessaronObjectStore::removeObject(TessaronObject* object) { return removeObject(object, true); }

bool TessaronObjectStore::removeObject(TessaronObject* object, bool outermost) {
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[TessaronObjectStore] Deleting object with ID '" + logSafe(object->getObjectID()) + "' and URI '" +
                      logSafe(object->getURI()) + "'.");
    }
    for (TessaronObject* child : getChildren(object)) {
        removeObject(child, false);
    }
    // Erased together with taking the delegates to tell: a delegate added later does not see the
    // object in getAllObjects, and one added earlier is told. So a delegate that registers first
    // and then walks the objects never misses a removal (the global event listener relies on it).
    DelegateList toNotify;
    bool wasStored = false;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (const auto found = impl->objects.find(object); found != impl->objects.end()) {
            impl->unindex(object, found->second);
            impl->objects.erase(found);
            // The object taken out stands for its whole tree: what is made under any part of it
            // is not stored (a stored child of it lives on, and what lies under that too).
            if (outermost) {
                impl->leftObjects.insert(object);
            }
            wasStored = true;
        }
        toNotify = impl->delegates;
    }
    notifyDelegates(toNotify, [object](TessaronObjectStoreDelegate& delegate) { delegate.onObjectRemoved(object); });
    return wasStored;
}

std::optional<TessaronObject*> TessaronObjectStore::findObjectByURI(const std::string& uri) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    if (TessaronObject* object = impl->findByURIOrID(uri)) {
        return object;
    }
    return std::nullopt;
}

TessaronObjectStore::Call::Call(Call&& other) noexcept : object(std::exchange(other.object, nullptr)) {}

TessaronObjectStore::Call& TessaronObjectStore::Call::operator=(Call&& other) noexcept {
    if (this != &other) {
        Call released(std::move(*this));
        object = std::exchange(other.object, nullptr);
    }
    return *this;
}

TessaronObjectStore::Call::~Call() {
    // The last touch of the object: once the count is down, its owner may delete it, so past it
    // only the address is compared.
    if (object != nullptr && object->callsInProgress().fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        keptCount.load(std::memory_order_seq_cst) != 0) {
        getInstance().callsEnded(object);
    }
}

TessaronObjectStore::Call TessaronObjectStore::beginCall(const std::string& uri) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    TessaronObject* object = impl->findByURIOrID(uri);
    if (object == nullptr) {
        return Call();
    }
    // Under the store's lock: the object cannot leave the store, and so its owner cannot start
    // waiting, between the lookup and the count.
    object->callsInProgress().fetch_add(1, std::memory_order_relaxed);
    return Call(object);
}

void TessaronObjectStore::releaseAfterCalls(TessaronObject* object, std::function<void()> release) {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        keptCount.fetch_add(1, std::memory_order_seq_cst);
        std::vector<TessaronObject*> busy = impl->busyIn(object);
        if (!busy.empty()) {
            keptReleases().push_back(KeptRelease{object, std::move(busy), std::move(release)});
            return;
        }
        keptCount.fetch_sub(1, std::memory_order_seq_cst);
    }
    release();
}

void TessaronObjectStore::callsEnded(TessaronObject* object) {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        std::vector<KeptRelease>& kept = keptReleases();
        for (auto entry = kept.begin(); entry != kept.end();) {
            if (std::find(entry->busy.begin(), entry->busy.end(), object) != entry->busy.end()) {
                entry->busy = impl->busyIn(entry->object);
                if (entry->busy.empty()) {
                    ready.push_back(std::move(entry->release));
                    entry = kept.erase(entry);
                    keptCount.fetch_sub(1, std::memory_order_seq_cst);
                    continue;
                }
            }
            ++entry;
        }
    }
    for (std::function<void()>& release : ready) {
        // Not here: this may be an audio thread, or hold what the free waits for (the control
        // lock). And only once this thread has left its blocks and emissions, which may still be
        // running in the object without a call (a listener in the engine's own block).
        DeferredWork::runLater([release = std::move(release)]() mutable { DeferredWork::handOff(std::move(release)); });
    }
}

void TessaronObjectStore::waitForCallsInside(TessaronObject* object) const {
    // From the top down: once no call is inside an object, nothing changes its children (calls
    // into it would), so they are read only then.
    std::vector<TessaronObject*> pending{object};
    while (!pending.empty()) {
        TessaronObject* next = pending.back();
        pending.pop_back();
        // Rare and short (a listener's call that was under way at the removal): polled, because a
        // caller must not touch the object after its count is down, not even to wake this wait.
        for (unsigned int round = 0; next->callsInProgress().load(std::memory_order_acquire) != 0; ++round) {
            if (round < 64) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        for (TessaronObject* child = next->firstChildUnderLock(); child != nullptr; child = child->nextSiblingUnderLock()) {
            pending.push_back(child);
        }
    }
}

void TessaronObjectStore::visitObjectByURI(const std::string& uri, void (*visit)(TessaronObject* object, void* context),
                                           void* context) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    visit(impl->findByURIOrID(uri), context);
}

std::optional<TessaronObject*> TessaronObjectStore::findObjectByID(const std::string& id) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    if (TessaronObject* object = impl->findByID(id)) {
        return object;
    }
    return std::nullopt;
}

std::vector<std::string> TessaronObjectStore::getObjectIDsByType(const std::string& type) const {
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    for (const auto& [object, id] : impl->objects) {
        if (object->getObjectType() == type) {
            ids.push_back(object->objectIDUnderLock());
        }
    }
    return ids;
}

std::vector<TessaronObject*> TessaronObjectStore::getChildren(TessaronObject* parent) const {
    std::vector<TessaronObject*> children;
    std::vector<std::string> parentlessIDs;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        if (const auto* parentless = impl->byParent.find(nullptr)) {
            for (TessaronObject* object : *parentless) {
                if (object->objectIDUnderLock() != rootObjectID) {
                    parentlessIDs.push_back(object->objectIDUnderLock());
                }
            }
        }
        if (const auto* found = impl->byParent.find(parent); parent != nullptr && found != nullptr) {
            children.assign(found->begin(), found->end());
        }
    }
    for (const std::string& id : parentlessIDs) {
        Logger::warning("[TessaronObjectStore] Object with ID " + logSafe(id) + " has no parent object.");
    }
    return children;
}

std::vector<TessaronObject*> TessaronObjectStore::getAllObjects() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::vector<TessaronObject*> all;
    all.reserve(impl->objects.size());
    for (const auto& entry : impl->objects) {
        all.push_back(entry.first);
    }
    return all;
}

void TessaronObjectStore::objectIDChanged(TessaronObject* object) { impl->reindex(object); }

void TessaronObjectStore::objectParentChanged(TessaronObject* object) { impl->reindex(object); }

void TessaronObjectStore::objectDestroyed(TessaronObject* object) {
    // Under the store's lock, so that no child left here can be destroyed before its stored
    // descendants' URIs follow.
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::unique_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    impl->leftObjects.erase(object);
    for (TessaronObject* orphan : object->unlinkUnderLock()) {
        impl->reindexUnderLock(orphan);
    }
}

std::string TessaronObjectStore::generateEngineID() { return impl->generateID("engine", impl->engineIDs); }
std::string TessaronObjectStore::generateGraphID() { return impl->generateID("graph", impl->graphIDs); }
std::string TessaronObjectStore::generateNodeID() { return impl->generateID("node", impl->nodeIDs); }
std::string TessaronObjectStore::generateConnectionID() {
    return impl->generateID("connection", impl->connectionIDs);
}

void TessaronObjectStore::addDelegate(TessaronObjectStoreDelegate* delegate) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const bool present = std::any_of(impl->delegates.begin(), impl->delegates.end(),
                                     [delegate](const auto& slot) { return slot->delegate == delegate; });
    if (!present) {
        impl->delegates.push_back(std::make_shared<DelegateSlot>(delegate));
    }
}

void TessaronObjectStore::removeDelegate(TessaronObjectStoreDelegate* delegate) {
    std::shared_ptr<DelegateSlot> slot;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        const auto found = std::find_if(impl->delegates.begin(), impl->delegates.end(),
                                        [delegate](const auto& candidate) { return candidate->delegate == delegate; });
        if (found == impl->delegates.end()) {
            return;
        }
        slot = *found;
        impl->delegates.erase(found);
    }
    // Waits for a call in progress on another thread; later notices skip the slot.
    std::lock_guard<std::recursive_mutex> lock(slot->callMutex);
    slot->removed = true;
}

} // namespace tessaron
