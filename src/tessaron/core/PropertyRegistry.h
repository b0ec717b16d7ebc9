#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <string>

namespace tessaron {

class PropertyRegistryValueDelegate;

// An object's properties: descriptions by name. A value is read from the description's "value",
// else its "getter", else the value delegate; it is written only through the "setter". A
// property described as "int" or "float" takes finite numbers only: NaN, infinities and values
// that are no number are refused with "Value for key '<name>' must be a finite number." before
// the setter runs.
//
// Not locked: properties are registered in constructors, before the object is shared. Reads and
// writes run on the caller's thread and call getters and setters there. The guard that keeps the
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

    // Not owned.
    void setValueDelegate(PropertyRegistryValueDelegate* delegate);

private:
    std::map<std::string, TSAnyMap> properties;
    PropertyRegistryValueDelegate* valueDelegate = nullptr;
};

} // namespace tessaron
