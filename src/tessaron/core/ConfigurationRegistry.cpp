#include "tessaron/core/ConfigurationRegistry.h"

#include "tessaron/core/DescriptionVocabulary.h"

#include <stdexcept>

namespace tessaron {

namespace key = description::key;

void ConfigurationRegistry::registerConfiguration(const std::string& configurationKey, const TSAnyMap& description) {
    entries.insert_or_assign(configurationKey, description);
}

void ConfigurationRegistry::setConfigurationValue(const std::string& configurationKey, const TSAny& value) {
    const auto found = entries.find(configurationKey);
    if (found == entries.end()) {
        throw std::runtime_error("Configuration key not found: " + configurationKey);
    }
    found->second.set(key::value, value);
}

TSAnyMap ConfigurationRegistry::getConfiguration() const {
    TSAnyMap configuration;
    for (const auto& [configurationKey, description] : entries) {
        configuration.set(configurationKey, TSAny(description));
    }
    return configuration;
}

TSAnyMap ConfigurationRegistry::getConfigurationValues() const {
    TSAnyMap values;
    for (const auto& [configurationKey, description] : entries) {
        if (const TSAny* value = description.find(key::value)) {
            values.set(configurationKey, *value);
        }
    }
    return values;
}

} // namespace tessaron
