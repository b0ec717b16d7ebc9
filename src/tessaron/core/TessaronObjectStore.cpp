#include "tessaron/core/TessaronObjectStore.h"

#include "tessaron/core/Counter.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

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

// Looks up std::string keys by std::string_view without building a string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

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
    // Each stored object with the ID it is indexed under in byID.
    std::unordered_map<TessaronObject*, std::string> objects;
    std::unordered_multimap<std::string, TessaronObject*, TextHash, std::equal_to<>> byID;

    // The callers below hold `mutex` and the identity lock for reading.

    void unindex(TessaronObject* object, const std::string& id) {
        const auto [first, last] = byID.equal_range(id);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second == object) {
                byID.erase(entry);
                return;
            }
        }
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

    TessaronObject* findByID(std::string_view id) const {
        const auto [first, last] = byID.equal_range(id);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second->objectIDUnderLock() == id) {
                return entry->second;
            }
        }
        return nullptr;
    }

    // An object's URI ends in its own ID, after a dot unless it has no parent: only objects
    // with an ID that is the whole text or follows one of its dots can match.
    TessaronObject* findByURI(std::string_view uri) const {
        // Candidates from the text after the last dot back to the whole text.
        for (std::size_t searchEnd = uri.size();;) {
            const std::size_t dot = searchEnd == 0 ? std::string_view::npos : uri.rfind('.', searchEnd - 1);
            const std::string_view id = dot == std::string_view::npos ? uri : uri.substr(dot + 1);
            const auto [first, last] = byID.equal_range(id);
            for (auto entry = first; entry != last; ++entry) {
                if (hasURI(entry->second, uri)) {
                    return entry->second;
                }
            }
            if (dot == std::string_view::npos) {
                return nullptr;
            }
            searchEnd = dot;
        }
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
    static TessaronObjectStore instance;
    return instance;
}

TessaronObjectStore::TessaronObjectStore() : impl(std::make_unique<Impl>()) {}

TessaronObjectStore::~TessaronObjectStore() = default;

void TessaronObjectStore::addObject(TessaronObject* object) {
    const std::string id = object->getObjectID();
    const std::string uri = object->getURI();
    if (Logger::isEnabled(LogLevel::Trace)) {
        Logger::trace("[TessaronObjectStore] Adding object with ID '" + id + "' and URI '" + uri + "'.");
    }
    if (id.empty()) {
        Logger::error("[TessaronObjectStore] Cannot add object with empty ID.");
        return;
    }
    DelegateList toNotify;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
        // A repeated notice would make a delegate subscribe twice to the same object.
        const std::string& current = object->objectIDUnderLock();
        if (impl->objects.try_emplace(object, current).second) {
            impl->byID.emplace(current, object);
            toNotify = impl->delegates;
        }
    }
    notifyDelegates(toNotify, [object](TessaronObjectStoreDelegate& delegate) { delegate.onObjectAdded(object); });
    if (Logger::isEnabled(LogLevel::Trace)) {
        Logger::trace("[TessaronObjectStore] Added object with ID '" + id + "'.");
    }
}

bool TessaronObjectStore::removeObject(TessaronObject* object) {
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[TessaronObjectStore] Deleting object with ID '" + object->getObjectID() + "' and URI '" +
                      object->getURI() + "'.");
    }
    for (TessaronObject* child : getChildren(object)) {
        removeObject(child);
    }
    // Erased together with taking the delegates to tell: a delegate added later does not see the
    // object in getAllObjects, and one added earlier is told. So a delegate that registers first
    // and then walks the objects never misses a removal (the global event listener relies on it).
    DelegateList toNotify;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (const auto found = impl->objects.find(object); found != impl->objects.end()) {
            impl->unindex(object, found->second);
            impl->objects.erase(found);
        }
        toNotify = impl->delegates;
    }
    notifyDelegates(toNotify, [object](TessaronObjectStoreDelegate& delegate) { delegate.onObjectRemoved(object); });
    return true;
}

std::optional<TessaronObject*> TessaronObjectStore::findObjectByURI(const std::string& uri) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    if (TessaronObject* object = impl->findByURI(uri)) {
        return object;
    }
    if (TessaronObject* object = impl->findByID(uri)) {
        return object;
    }
    return std::nullopt;
}

void TessaronObjectStore::visitObjectByURI(const std::string& uri, void (*visit)(TessaronObject* object, void* context),
                                           void* context) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    TessaronObject* object = impl->findByURI(uri);
    visit(object != nullptr ? object : impl->findByID(uri), context);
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
        for (const auto& [object, id] : impl->objects) {
            TessaronObject* objectParent = object->parentUnderLock();
            if (objectParent == nullptr) {
                if (object->objectIDUnderLock() != rootObjectID) {
                    parentlessIDs.push_back(object->objectIDUnderLock());
                }
            } else if (objectParent == parent) {
                children.push_back(object);
            }
        }
    }
    for (const std::string& id : parentlessIDs) {
        Logger::warning("[TessaronObjectStore] Object with ID " + id + " has no parent object.");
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

void TessaronObjectStore::objectIDChanged(TessaronObject* object) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::shared_lock<std::shared_mutex> identity(TessaronObject::identityMutex());
    const auto found = impl->objects.find(object);
    const std::string& current = object->objectIDUnderLock();
    if (found == impl->objects.end() || found->second == current) {
        return;
    }
    impl->unindex(object, found->second);
    found->second = current;
    impl->byID.emplace(current, object);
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
