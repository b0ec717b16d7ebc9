#pragma once

#include "tessaron/core/TSAnyMap.h"

#include <string>

namespace tessaron {

// The name check shared by the property, action and event registries, on the registry's own copy
// of a description: a "name" that differs from the registered name throws std::invalid_argument
// "<label> mismatch: expected '<name>', got '<given>'"; a missing "name" is set to the name.
// Internal to the library.
void applyDescriptionName(TSAnyMap& description, const std::string& name, const char* label);

} // namespace tessaron
