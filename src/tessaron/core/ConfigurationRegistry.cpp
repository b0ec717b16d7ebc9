/*
 * Keeps configuration descriptions by key under one mutex. Registration stores or replaces a whole
 * description, setConfigurationValue writes the "value" entry of an existing one, and the two
 * readers build their copies while holding the lock.
 */
#include "tessaron/core/ConfigurationRegistry.h"

#include "tessaron/core/DescriptionVocabulary.h"

#include <stdexcept>

namespace tessaron {

namespace key = description::key;

void ConfigurationRegistry::registerConfiguration(const std::string& configurationKey, const TSAnyMap& description) {
    const std::lock_guard<std::mutex> lock(mutex);
    entries.insert_or_assign(configurationKey, description);
}

void ConfigurationRegistry::setConfigurationValue(const std::string& configurationKey, const TSAny& value) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(configurationKey);
    if (found == entries.end()) {
        throw std::runtime_error("Configuration key not found: " + configurationKey);
    }
    // Only the "value" entry changes; the description's other entries stay as registered.
    found->second.set(key::value, value);
}

TSAnyMap ConfigurationRegistry::getConfiguration() const {
    TSAnyMap configuration;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [configurationKey, description] : entries) {
        configuration.set(configurationKey, TSAny(description));
    }
    return configuration;
}

TSAnyMap ConfigurationRegistry::getConfigurationValues() const {
    TSAnyMap values;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [configurationKey, description] : entries) {
        // Entries registered without a value and never set are left out of the result.
        if (const TSAny* value = description.find(key::value)) {
            values.set(configurationKey, *value);
        }
    }
    return values;
}

} // namespace tessaron
