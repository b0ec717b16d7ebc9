#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <string>

namespace tessaron {

// The descriptions of the events an object emits. Not locked: filled in constructors.
class TESSARON_API EventRegistry {
public:
    // Throws std::invalid_argument for a "name" other than name.
    void registerEvent(const std::string& name, const TSAnyMap& description);

    bool hasEvent(const std::string& name) const;
    bool empty() const;
    TSAnyMap getEvents() const;

private:
    std::map<std::string, TSAnyMap> events;
};

} // namespace tessaron
