#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <mutex>
#include <string>

namespace tessaron {

// An object's configuration entries: descriptions by key, each optionally holding a "value".
// Threads: a listener's facade call may write a value while a control thread reads the
// configuration, so one lock per registry guards the entries; it is held only to copy or assign.
// Not for the audio path.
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
    mutable std::mutex mutex;
    // Under mutex.
    std::map<std::string, TSAnyMap> entries;
};

} // namespace tessaron
