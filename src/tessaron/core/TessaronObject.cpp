/*
 * Implements the base object of the node tree: each object keeps an identity (ID, fixed type,
 * optional subtype), a parent link, an ordered intrusive list of children and registries for
 * configuration, properties, actions and events, all inside Impl. Identity and tree links are
 * guarded by one process-wide shared mutex; reads take it shared, changes take it exclusively and
 * then republish the dotted URI of the object and every descendant. The published URI is an atomic
 * pointer to immutable text that emitting threads read without the lock; a replaced text is kept,
 * tagged with the emission phase open at replacement, until that phase has settled. setValue,
 * getValue and callAction answer built-in keys and actions first and pass the rest to the
 * registries.
 */
#include "tessaron/core/TessaronObject.h"

#include "tessaron/core/ActionRegistry.h"
#include "tessaron/core/ConfigurationRegistry.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/ErrorText.h"
#include "tessaron/core/EventRegistry.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/PropertyRegistry.h"
#include "tessaron/core/PropertyRegistryValueDelegate.h"
#include "tessaron/core/TessaronObjectStore.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

namespace key = description::key;

// The root object's type and ID; nodes rely on the name, so it is never renamed.
constexpr char rootObjectName[] = "tessaron";

// Builds the description of a read-only boolean property whose value comes from the getter at each
// read.
TSAnyMap readOnlyBooleanDescription(const char* text, TSAny::ResultGetter getter) {
    return TSAnyMap{{key::type, TSAny(description::type::boolean)},
                    {key::readOnly, TSAny(true)},
                    {key::description, TSAny(text)},
                    {key::getter, TSAny(std::move(getter))}};
}

} // namespace

// The state behind one object, owned through impl, so the owner pointer stays valid for its whole
// life.
class TessaronObject::Impl : public PropertyRegistryValueDelegate {
public:
    Impl(TessaronObject* owner, const std::string& objectType) : owner(owner), objectType(objectType) {}

    // Properties without "value" or "getter" are answered by the most derived getValue.
    Result<TSAny> getValue(const std::string& key) override { return owner->getValue(key); }

    TessaronObject* const owner;
    // Under identityMutex.
    std::string objectID;
    const std::string objectType;
    // Under identityMutex.
    std::optional<std::string> objectSubtype;
    // Read and written under identityMutex, as getParentObject and linkToParentUnderLock do.
    TessaronObject* parent = nullptr;
    // Under identityMutex: the objects whose parent this is, so a change reaches their URIs, in
    // the order they were linked, each linked to its siblings so that it leaves in constant time.
    TessaronObject* firstChild = nullptr;
    TessaronObject* lastChild = nullptr;
    TessaronObject* previousSibling = nullptr;
    TessaronObject* nextSibling = nullptr;

    // Read on emitting threads; written under identityMutex (exclusively).
    std::atomic<const std::string*> publishedURI{nullptr};
    // Under identityMutex: the text published now, and replaced ones that an emission in flight
    // may still read, by the emission phase open when they were replaced (ascending).
    std::unique_ptr<const std::string> currentURIText;
    // Appended in ascending phase order, so the entries ready to free always form a prefix.
    std::vector<std::pair<std::uint64_t, std::unique_ptr<const std::string>>> retiredURITexts;

    // The calls the object store counted into this object (TessaronObjectStore::Call), which its
    // destruction waits for.
    std::atomic<unsigned int> callsInProgress{0};

    ConfigurationRegistry configuration;
    PropertyRegistry properties;
    ActionRegistry actions;
    EventRegistry events;
};

// A function-local static: one mutex for every object, built on first use.
std::shared_mutex& TessaronObject::identityMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

TessaronObject::TessaronObject(const std::string& objectType) : impl(std::make_unique<Impl>(this, objectType)) {
    // Objects with static storage duration must not outlive the lock and the store they use
    // when destroyed: touching them here makes them be destroyed after this object.
    identityMutex();
    TessaronObjectStore::getInstance();

    // The getters below capture this Impl rather than the object and read the registries at each
    // call, so actions and events registered later by derived constructors count.
    Impl* state = impl.get();
    state->properties.setValueDelegate(state);
    {
        // Publishes the first URI (empty ID, no parent, so empty text); without it publishedURI
        // would stay null for getPublishedURI.
        std::unique_lock<std::shared_mutex> lock(identityMutex());
        publishURIsUnderLock();
    }
    registerProperty("hasActions", readOnlyBooleanDescription("Whether the node has actions.", [state] {
                         return makeSuccessResult<TSAny>(TSAny(!state->actions.empty()));
                     }));
    registerProperty("hasEvents", readOnlyBooleanDescription("Whether the node has events.", [state] {
                         return makeSuccessResult<TSAny>(TSAny(!state->events.empty()));
                     }));
}

TessaronObject::~TessaronObject() {
    // Copied before the store forgets the object so both log lines can name it.
    const std::string id = getObjectID();
    // Checking the level first avoids building the message when debug logging is off.
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[TessaronObject] Destructing " + impl->objectType + " object with ID: " + logSafe(id));
    }
    TessaronObjectStore::getInstance().removeObject(this);
    TessaronObjectStore::getInstance().objectDestroyed(this);
    // A listener still running on another thread may be reading the published URI.
    waitForEmissionsOnOtherThreads();
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[TessaronObject] Destructed object with ID: " + logSafe(id));
    }
}

// Returns a copy, so the caller keeps nothing that depends on the lock.
std::string TessaronObject::getObjectID() const {
    std::shared_lock<std::shared_mutex> lock(identityMutex());
    return impl->objectID;
}

// Unlike setValue("objectID"), this accepts an empty ID and renaming the root object.
void TessaronObject::setObjectID(const std::string& objectID) {
    {
        std::unique_lock<std::shared_mutex> lock(identityMutex());
        impl->objectID = objectID;
        publishURIsUnderLock();
    }
    // The store is told only after the exclusive lock is released.
    TessaronObjectStore::getInstance().objectIDChanged(this);
}

// objectType is const after construction, so it is read without the lock.
std::string TessaronObject::getObjectType() const { return impl->objectType; }

std::optional<std::string> TessaronObject::getObjectSubtype() const {
    std::shared_lock<std::shared_mutex> lock(identityMutex());
    return impl->objectSubtype;
}

void TessaronObject::setObjectSubtype(std::optional<std::string> objectSubtype) {
    std::unique_lock<std::shared_mutex> lock(identityMutex());
    impl->objectSubtype = std::move(objectSubtype);
}

TessaronObject* TessaronObject::getParentObject() const {
    std::shared_lock<std::shared_mutex> lock(identityMutex());
    return impl->parent;
}

void TessaronObject::setParentObject(TessaronObject* parent) {
    bool createsCycle = false;
    {
        std::unique_lock<std::shared_mutex> lock(identityMutex());
        // Walks up from the proposed parent; meeting this object means a cycle. E.g. with A parent
        // of B and B parent of C, A.setParentObject(C) walks C, B, A and is refused;
        // setParentObject(this) is refused at once, and null skips the loop and detaches.
        for (const TessaronObject* ancestor = parent; ancestor != nullptr; ancestor = ancestor->impl->parent) {
            if (ancestor == this) {
                createsCycle = true;
                break;
            }
        }
        if (!createsCycle) {
            // Giving the same parent again unlinks and relinks, moving this object to the end of
            // its siblings.
            linkToParentUnderLock(parent);
            publishURIsUnderLock();
        }
    }
    if (!createsCycle) {
        TessaronObjectStore::getInstance().objectParentChanged(this);
        return;
    }
    // A cycle would make URIs and removal from the store recurse forever.
    Logger::warning("[TessaronObject] Refusing parent with ID '" + logSafe(parent->getObjectID()) +
                    "' for object with ID '" + logSafe(getObjectID()) + "': the object is among its ancestors.");
}

// Builds the URI from the live parent chain rather than the published text: IDs "tessaron",
// "camera", "lens" give "tessaron.camera.lens". Only the topmost ID is checked for being empty,
// and the warning is logged after the lock is released.
std::string TessaronObject::getURI() const {
    std::string uri;
    std::string unnamedTop;
    {
        std::shared_lock<std::shared_mutex> lock(identityMutex());
        const TessaronObject* top = this;
        uri = impl->objectID;
        for (const TessaronObject* ancestor = impl->parent; ancestor != nullptr; ancestor = ancestor->impl->parent) {
            uri.insert(0, ancestor->impl->objectID + ".");
            top = ancestor;
        }
        if (top->impl->objectID.empty()) {
            const std::optional<std::string>& subtype = top->impl->objectSubtype;
            // Names the unnamed top object by its type, plus a space and the subtype when one is
            // set.
            unnamedTop = top->impl->objectType + (subtype ? " " + *subtype : std::string());
        }
    }
    if (!unnamedTop.empty()) {
        Logger::warning("[TessaronObject] URI requested but objectID is not set: the " + logSafe(unnamedTop) +
                        " at the top of the URI \"" + logSafe(uri) + "\" has no ID.");
    }
    return uri;
}

// Reads without the lock; never null once the constructor has published. The text lives at least
// until the emission phases open when it was replaced have settled, so it must not be kept beyond
// an emission.
const std::string& TessaronObject::getPublishedURI() const { return *impl->publishedURI.load(); }

// Caller holds identityMutex exclusively. Leaving bridges the neighbours: with children A, B, C,
// removing B sets A's next to C and C's previous to A; an only child clears the parent's first and
// last. Joining appends at the tail.
void TessaronObject::linkToParentUnderLock(TessaronObject* parent) {
    if (impl->parent != nullptr) {
        Impl& left = *impl->parent->impl;
        TessaronObject*& fromBefore = impl->previousSibling != nullptr ? impl->previousSibling->impl->nextSibling
                                                                       : left.firstChild;
        TessaronObject*& fromAfter = impl->nextSibling != nullptr ? impl->nextSibling->impl->previousSibling
                                                                  : left.lastChild;
        fromBefore = impl->nextSibling;
        fromAfter = impl->previousSibling;
        impl->previousSibling = nullptr;
        impl->nextSibling = nullptr;
    }
    impl->parent = parent;
    if (parent != nullptr) {
        Impl& joined = *parent->impl;
        impl->previousSibling = joined.lastChild;
        if (joined.lastChild != nullptr) {
            joined.lastChild->impl->nextSibling = this;
        } else {
            joined.firstChild = this;
        }
        joined.lastChild = this;
    }
}

std::vector<TessaronObject*> TessaronObject::unlinkUnderLock() {
    linkToParentUnderLock(nullptr);
    // Children that outlive this object lose their parent rather than keep a dangling one.
    std::vector<TessaronObject*> orphans;
    // Each unlink makes the next sibling the first child, so the loop ends once all are detached.
    while (TessaronObject* child = impl->firstChild) {
        child->linkToParentUnderLock(nullptr);
        // The orphan's URI and those below it lose this object's prefix.
        child->publishURIsUnderLock();
        orphans.push_back(child);
    }
    return orphans;
}

// Caller holds identityMutex exclusively. Parents publish before recursing, so the parent's text
// is current: parent text "tessaron.camera" and ID "lens" give "tessaron.camera.lens"; without a
// parent the text is the ID alone.
void TessaronObject::publishURIsUnderLock() {
    std::string uri = impl->objectID;
    if (impl->parent != nullptr) {
        uri.insert(0, *impl->parent->impl->currentURIText + ".");
    }
    // The new text is made and stored before the old one is retired, so readers always find a live
    // text.
    std::unique_ptr<const std::string> replaced = std::move(impl->currentURIText);
    impl->currentURIText = std::make_unique<const std::string>(std::move(uri));
    impl->publishedURI.store(impl->currentURIText.get());
    // An emission that begins after the store reads the new text, so once the emissions in flight
    // now have ended no listener can still hold the replaced one.
    auto& retired = impl->retiredURITexts;
    if (replaced) {
        retired.emplace_back(openEmissionPhase(), std::move(replaced));
    }
    if (!retired.empty()) {
        // Entries tagged below the settled phase are freed: with tags 3, 5, 7 and settled 6, the
        // first two go and 7 stays.
        const std::uint64_t settled = settleEmissionPhases();
        retired.erase(retired.begin(), std::find_if(retired.begin(), retired.end(), [settled](const auto& entry) {
                          return entry.first >= settled;
                      }));
    }
    // Recursion ends because setParentObject refuses cycles.
    for (TessaronObject* child = impl->firstChild; child != nullptr; child = child->impl->nextSibling) {
        child->publishURIsUnderLock();
    }
}

Result<void> TessaronObject::setValue(const std::string& key, const TSAny& value) {
    if (key == "objectID") {
        const std::string objectID = TSAny::convert<std::string>(value);
        if (objectID.empty()) {
            return makeErrorResult<void>("Object ID cannot be empty.");
        }
        {
            std::unique_lock<std::shared_mutex> lock(identityMutex());
            // Only an object of the root type whose ID is already the root name is protected;
            // setting the same name again passes, and an empty ID was rejected before locking.
            if (impl->objectType == rootObjectName && impl->objectID == rootObjectName && objectID != rootObjectName) {
                return makeErrorResult<void>("The root object's ID 'tessaron' cannot be changed.");
            }
            impl->objectID = objectID;
            publishURIsUnderLock();
        }
        TessaronObjectStore::getInstance().objectIDChanged(this);
        return Result<void>();
    }
    // Other keys, "objectType" included, must be registered properties or fail.
    if (impl->properties.hasProperty(key)) {
        return impl->properties.setValue(key, value);
    }
    return makeErrorResult<void>("Key `" + key + "` is not a valid key.");
}

// Impl's delegate calls this virtually, so an override answers properties without a stored value
// or getter; "objectID" and "objectType" are answered before any registered property of that name.
Result<TSAny> TessaronObject::getValue(const std::string& key) {
    if (key == "objectID") {
        return makeSuccessResult<TSAny>(TSAny(getObjectID()));
    }
    if (key == "objectType") {
        return makeSuccessResult<TSAny>(TSAny(impl->objectType));
    }
    if (impl->properties.hasProperty(key)) {
        return impl->properties.getValue(key);
    }
    return makeErrorResult<TSAny>("Key `" + key + "` is not a valid key.");
}

Result<TSAny> TessaronObject::callAction(const std::string& actionName, const TSAnyMap& params) {
    // The built-in action names are checked before the registry, so they cannot be replaced by
    // registered actions.
    if (actionName == "getConfiguration") {
        return makeSuccessResult<TSAny>(TSAny(impl->configuration.getConfiguration()));
    }
    if (actionName == "getProperties") {
        return makeSuccessResult<TSAny>(TSAny(impl->properties.getProperties()));
    }
    if (actionName == "getActions") {
        return makeSuccessResult<TSAny>(TSAny(impl->actions.getActions()));
    }
    if (actionName == "getEvents") {
        return makeSuccessResult<TSAny>(TSAny(impl->events.getEvents()));
    }
    if (actionName == "getState") {
        // ID and subtype are read under separate shared locks; getURI may log a warning when the
        // top object has no ID.
        const std::string objectID = getObjectID();
        const std::optional<std::string> subtype = getObjectSubtype();
        TSAnyMap state;
        state.set("objectID", TSAny(objectID));
        state.set("objectURI", TSAny(getURI()));
        state.set("objectType", TSAny(impl->objectType));
        // An unset subtype is stored as an empty TSAny rather than left out.
        state.set("objectSubtype", subtype ? TSAny(*subtype) : TSAny());
        state.set("id", TSAny(objectID));
        state.set("configuration", TSAny(impl->configuration.getConfigurationValues()));
        state.set("properties", TSAny(impl->properties.getPropertyValues()));
        return makeSuccessResult<TSAny>(TSAny(state));
    }
    if (impl->actions.hasAction(actionName)) {
        return impl->actions.callAction(actionName, params);
    }
    // When ErrorText::isWanted returns false, the failure carries empty text.
    if (!ErrorText::isWanted()) {
        return makeErrorResult<TSAny>(std::string());
    }
    return makeErrorResult<TSAny>("Action `" + actionName + "` is not a valid action.");
}

void TessaronObject::registerConfiguration(const std::string& key, const TSAnyMap& description) {
    impl->configuration.registerConfiguration(key, description);
}

void TessaronObject::setConfigurationValue(const std::string& key, const TSAny& value) {
    impl->configuration.setConfigurationValue(key, value);
}

void TessaronObject::registerProperty(const std::string& name, const TSAnyMap& description) {
    impl->properties.registerProperty(name, description);
}

void TessaronObject::registerAction(const std::string& name, const TSAnyMap& description) {
    impl->actions.registerAction(name, description);
}

void TessaronObject::registerEvent(const std::string& name, const TSAnyMap& description) {
    impl->events.registerEvent(name, description);
}

// Both go straight to the property registry.
void TessaronObject::storeValue(const std::string& key, const TSAny& value) { impl->properties.storeValue(key, value); }

TSAny TessaronObject::storedValue(const std::string& key) const { return impl->properties.storedValue(key); }

std::atomic<unsigned int>& TessaronObject::callsInProgress() const { return impl->callsInProgress; }

// These accessors take no lock; the caller must hold identityMutex.
const std::string& TessaronObject::objectIDUnderLock() const { return impl->objectID; }

TessaronObject* TessaronObject::parentUnderLock() const { return impl->parent; }

TessaronObject* TessaronObject::firstChildUnderLock() const { return impl->firstChild; }

TessaronObject* TessaronObject::nextSiblingUnderLock() const { return impl->nextSibling; }

} // namespace tessaron
