#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"

#include <string>

// Reads of an action's parameters. A parameter that is missing or of another kind is the caller's
// mistake, so it is answered as an error naming the parameter and the action, never thrown:
//   "Missing '<key>' parameter in <action> action."
//   "Parameter '<key>' of <action> action must be <kind>."
// Values are read by TSAny's conversion rules (a number reads as text, text "true" as a bool). A
// refusal throws nothing inside, and is made without text while this thread's errors need none
// (between the logged refusals of a data connection), so that one repeated on every block
// allocates nothing.
namespace tessaron {

// Empty while this thread's errors need no text.
TESSARON_API std::string missingParameterMessage(const std::string& key, const std::string& action);

TESSARON_API Result<std::string> textParameter(const TSAnyMap& params, const std::string& key,
                                               const std::string& action);
TESSARON_API Result<bool> boolParameter(const TSAnyMap& params, const std::string& key, const std::string& action);
TESSARON_API Result<TSAnyMap> mapParameter(const TSAnyMap& params, const std::string& key, const std::string& action);

} // namespace tessaron
