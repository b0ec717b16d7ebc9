#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <mutex>
#include <string>

namespace tessaron {

class PropertyRegistryValueDelegate;

// An object's properties: descriptions by name. A value is read from the description's "value",
// else its "getter", else the value delegate; it is written only through the "setter". A
// property described as "int" or "float" takes finite numbers only: NaN, infinities and values
// that are no number are refused with "Value for key '<name>' must be a finite number." before
// the setter runs.
//
// The owner may keep the values its getters and setters read and write here (storeValue,
// storedValue) rather than in plain fields, so that they are safe against a setter on another
// thread; a stored value is listed nowhere by itself.
//
// Threads. A listener's facade call may run beside a control thread's (inside an emission the
// control mutex is only tried), so the registry guards what it holds, descriptions and values,
// with one lock per registry. It is held only to look up, copy or assign, never while a getter,
// setter or the delegate runs, so those may call back into the registry or emit events. Not for the
// audio path: values the audio thread reads stay in the owner's atomics. The guard that keeps the
// delegate from being asked again for a name it is already answering is per thread, so threads
// reading the same property never see each other's lookups.
class TESSARON_API PropertyRegistry {
public:
    // Throws std::invalid_argument for a "name" other than name, or for a property marked
    // read-only that has a setter. Without "readOnly", a property with a setter is writable and
    // one without a setter is read-only.
    void registerProperty(const std::string& name, const TSAnyMap& description);

    bool hasProperty(const std::string& name) const;
    // The description as a map value; an empty value for an unregistered name.
    TSAny getPropertyDescription(const std::string& name) const;

    Result<TSAny> getValue(const std::string& name) const;
    Result<void> setValue(const std::string& name, const TSAny& value);

    // Each description without "getter" and "setter", with "value" set when reading succeeds.
    TSAnyMap getProperties() const;
    // Every property whose reading succeeds, with its value.
    TSAnyMap getPropertyValues() const;

    // A value the owner keeps under the registry's lock, by a name of its choosing (usually its
    // property's); a getter and a setter reach it through these.
    void storeValue(const std::string& name, const TSAny& value);
    // A copy of what storeValue stored under the name; empty when nothing.
    TSAny storedValue(const std::string& name) const;

    // Not owned. Set before the registry is shared.
    void setValueDelegate(PropertyRegistryValueDelegate* delegate);

private:
    mutable std::mutex mutex;
    // Under mutex.
    std::map<std::string, TSAnyMap> properties;
    std::map<std::string, TSAny> storedValues;
    PropertyRegistryValueDelegate* valueDelegate = nullptr;
};

} // namespace tessaron
