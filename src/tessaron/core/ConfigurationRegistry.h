#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <string>

namespace tessaron {

// An object's configuration entries: descriptions by key, each optionally holding a "value".
// Not locked: filled in constructors, then read and written on the caller's thread.
class TESSARON_API ConfigurationRegistry {
public:
    // Stores a copy, replacing an entry of that key; refuses nothing.
    void registerConfiguration(const std::string& key, const TSAnyMap& description);
    // Throws std::runtime_error "Configuration key not found: <key>" for an unregistered key.
    void setConfigurationValue(const std::string& key, const TSAny& value);

    // Every key with its whole description.
    TSAnyMap getConfiguration() const;
    // Every key whose description has a "value", with that value.
    TSAnyMap getConfigurationValues() const;

private:
    std::map<std::string, TSAnyMap> entries;
};

} // namespace tessaron
