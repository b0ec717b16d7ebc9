/*
 * Keeps property descriptions by name under one mutex and turns reads and writes into calls of the
 * callables those descriptions hold. getValue and setValue find the description and copy the
 * callable they need while locked, then call it with the lock released. getProperties and
 * getPropertyValues take a snapshot first and read each name through getValue afterwards. A
 * thread-local chain of DelegateLookup frames, pushed by DelegateLookupScope, lets getValue skip
 * the delegate for a registry and name that the same thread is already asking it about.
 */
#include "tessaron/core/PropertyRegistry.h"

#include "tessaron/core/DescriptionName.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/PropertyRegistryValueDelegate.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaron {

namespace key = description::key;

namespace {

// The delegate lookups in progress on this thread, linked through their stack frames. A read
// that meets its own registry and name here is the owner's override handing the key back.
struct DelegateLookup {
    const PropertyRegistry* registry;
    const std::string* name;
    // The lookup this one was pushed over, or null at the bottom of the chain.
    const DelegateLookup* enclosing;
};

// Points into a DelegateLookupScope on this thread's stack; null when no lookup is under way.
thread_local const DelegateLookup* innermostDelegateLookup = nullptr;

// A property described as "int" or "float" takes finite numbers only: its setter would store a
// NaN or an infinity (or what an integer read makes of them) and the audio would carry it.
bool refusesAsNumber(const TSAnyMap& description, const TSAny& value) {
    const TSAny* type = description.find(key::type);
    const std::string* typeName = type != nullptr ? type->peek<std::string>() : nullptr;
    // A description without a string "type" takes any value, as does any type name other than
    // float or integer.
    if (typeName == nullptr) {
        return false;
    }
    if (*typeName == description::type::floating) {
        return !finiteNumber<float>(value);
    }
    return *typeName == description::type::integer && !finiteNumber<double>(value);
}

bool isDelegateLookupUnderWay(const PropertyRegistry* registry, const std::string& name) {
    // Walks the whole chain, so a nested read of another name, or of the same name on another
    // registry, still reaches the delegate.
    for (const DelegateLookup* lookup = innermostDelegateLookup; lookup != nullptr; lookup = lookup->enclosing) {
        if (lookup->registry == registry && *lookup->name == name) {
            return true;
        }
    }
    return false;
}

class DelegateLookupScope {
public:
    DelegateLookupScope(const PropertyRegistry* registry, const std::string& name)
        : lookup{registry, &name, innermostDelegateLookup} {
        // The scope links itself as innermost and its destructor restores the enclosing frame, so
        // scopes must end in reverse order of creation, as stack objects do.
        innermostDelegateLookup = &lookup;
    }
    ~DelegateLookupScope() { innermostDelegateLookup = lookup.enclosing; }

    DelegateLookupScope(const DelegateLookupScope&) = delete;
    DelegateLookupScope& operator=(const DelegateLookupScope&) = delete;

private:
    DelegateLookup lookup;
};

// A copy of the callable a description value holds, when it holds exactly that shape and is set:
// the call may register the property again and replace the description it came from.
template <typename Callable>
Callable callableOf(const TSAny& value) {
    // A value of any other type yields a default-constructed callable, which tests false.
    const Callable* callable = value.peek<Callable>();
    return callable != nullptr ? *callable : Callable();
}

std::string quoted(const std::string& name) { return "Property `" + name + "`"; }

} // namespace

void PropertyRegistry::registerProperty(const std::string& name, const TSAnyMap& description) {
    // Works on a copy, so the caller's map stays untouched and the lock is taken only for the
    // insertion.
    TSAnyMap copy(description);
    applyDescriptionName(copy, name, "Property key");
    const bool hasSetter = copy.hasKey(key::setter);
    if (const TSAny* readOnly = copy.find(key::readOnly)) {
        // An explicit readOnly is kept as given, and true together with a setter throws before
        // anything is stored; without one, readOnly is derived, false exactly when a setter
        // exists.
        if (TSAny::convert<bool>(*readOnly) && hasSetter) {
            throw std::invalid_argument(quoted(name) + " is marked as read-only but has a setter defined.");
        }
    } else {
        copy.set(key::readOnly, TSAny(!hasSetter));
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // Registering a name again replaces its whole description.
    properties.insert_or_assign(name, std::move(copy));
}

bool PropertyRegistry::hasProperty(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return properties.count(name) != 0;
}

TSAny PropertyRegistry::getPropertyDescription(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = properties.find(name);
    return found == properties.end() ? TSAny() : TSAny(found->second);
}

Result<TSAny> PropertyRegistry::getValue(const std::string& name) const {
    TSAny::ResultGetter resultGetter;
    TSAny::Getter plainGetter;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = properties.find(name);
        if (found == properties.end()) {
            return makeErrorResult<TSAny>(quoted(name) + " does not exist.");
        }
        const TSAnyMap& description = found->second;
        // A "value" entry wins over any getter and is returned while still under the lock.
        if (const TSAny* value = description.find(key::value)) {
            return makeSuccessResult<TSAny>(*value);
        }
        if (const TSAny* getter = description.find(key::getter)) {
            // The callables are copied so that they run after the lock is released; a getter entry
            // holding neither shape is reported at once.
            resultGetter = callableOf<TSAny::ResultGetter>(*getter);
            plainGetter = callableOf<TSAny::Getter>(*getter);
            if (!resultGetter && !plainGetter) {
                return makeErrorResult<TSAny>("Getter for property `" + name + "` is not callable.");
            }
        }
    }
    if (resultGetter) {
        return resultGetter();
    }
    if (plainGetter) {
        return makeSuccessResult<TSAny>(plainGetter());
    }
    // With no value and no getter, the delegate is asked unless this thread is already asking it
    // for this registry and name; in that case the override handing the key back falls through to
    // the "does not have a value" error instead of recursing.
    if (valueDelegate != nullptr && !isDelegateLookupUnderWay(this, name)) {
        DelegateLookupScope lookup(this, name);
        Result<TSAny> answer = valueDelegate->getValue(name);
        // A failed delegate answer is not passed on; the caller gets the generic message below.
        if (answer.isSuccess()) {
            return answer;
        }
    }
    return makeErrorResult<TSAny>(quoted(name) + " does not have a value.");
}

Result<void> PropertyRegistry::setValue(const std::string& name, const TSAny& value) {
    TSAny::ResultSetter resultSetter;
    TSAny::Setter plainSetter;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = properties.find(name);
        if (found == properties.end()) {
            return makeErrorResult<void>(quoted(name) + " does not exist.");
        }
        const TSAnyMap& description = found->second;
        // readOnly is tested before the setter is looked up, so a read-only property reports
        // read-only rather than lacking a setter.
        if (const TSAny* readOnly = description.find(key::readOnly);
            readOnly != nullptr && TSAny::convert<bool>(*readOnly)) {
            return makeErrorResult<void>(quoted(name) + " is read-only.");
        }
        const TSAny* setter = description.find(key::setter);
        if (setter == nullptr) {
            return makeErrorResult<void>(quoted(name) + " does not have a value to set.");
        }
        // The number check uses the same description the setter is taken from, while the lock is
        // still held.
        if (refusesAsNumber(description, value)) {
            return makeErrorResult<void>(notFiniteNumberMessage(name));
        }
        resultSetter = callableOf<TSAny::ResultSetter>(*setter);
        plainSetter = callableOf<TSAny::Setter>(*setter);
    }
    if (resultSetter) {
        return resultSetter(value);
    }
    if (plainSetter) {
        plainSetter(value);
        return Result<void>();
    }
    // Reached when the setter entry holds neither callable shape.
    return makeErrorResult<void>("Setter for property `" + name + "` is not callable.");
}

TSAnyMap PropertyRegistry::getProperties() const {
    std::map<std::string, TSAnyMap> descriptions;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The whole map is copied so that getters run with the lock released; a property
        // registered after the copy is not listed.
        descriptions = properties;
    }
    TSAnyMap listed;
    for (auto& [name, description] : descriptions) {
        Result<TSAny> current = getValue(name);
        if (current.isSuccess()) {
            // When the read fails, the description is listed without a "value" entry.
            description.set(key::value, current.value());
        }
        // getter and setter are removed from the copy only, never from the registry.
        description.erase(key::getter);
        description.erase(key::setter);
        listed.set(name, TSAny(description));
    }
    return listed;
}

TSAnyMap PropertyRegistry::getPropertyValues() const {
    std::vector<std::string> names;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Only the names are copied; each read then goes through getValue, which takes the lock
        // again for every name.
        names.reserve(properties.size());
        for (const auto& entry : properties) {
            names.push_back(entry.first);
        }
    }
    TSAnyMap values;
    for (const std::string& name : names) {
        Result<TSAny> current = getValue(name);
        if (current.isSuccess()) {
            values.set(name, current.value());
        }
    }
    return values;
}

void PropertyRegistry::storeValue(const std::string& name, const TSAny& value) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Stored values live apart from descriptions, so neither listing method ever sees them.
    storedValues.insert_or_assign(name, value);
}

TSAny PropertyRegistry::storedValue(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = storedValues.find(name);
    return found != storedValues.end() ? found->second : TSAny();
}

// The pointer is written and read without the lock.
void PropertyRegistry::setValueDelegate(PropertyRegistryValueDelegate* delegate) { valueDelegate = delegate; }

} // namespace tessaron
