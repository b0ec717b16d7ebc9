#pragma once

#include "tessaron/core/Export.h"

#include <optional>
#include <string>

namespace tessaron {

// Numeric order is severity order: a message of level L passes when the logger's level >= L.
enum class LogLevel : int {
    None = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

// 1..5 give their names; every other value gives "none".
TESSARON_API std::string logLevelToString(LogLevel level);

// Exact, case-sensitive match of "none" .. "trace"; any other text is refused (empty optional).
TESSARON_API std::optional<LogLevel> logLevelFromString(const std::string& name);

} // namespace tessaron
