/*
 * Converts log levels to and from their lowercase names through one table indexed by each level's
 * numeric value.
 */
#include "tessaron/core/LogLevel.h"

#include <array>

namespace tessaron {

namespace {
constexpr std::array<const char*, 6> levelNames{"none", "error", "warning", "info", "debug", "trace"};
}

std::string logLevelToString(LogLevel level) {
    const int value = static_cast<int>(level);
    // Values outside 1..5, None included, fall through to "none".
    if (value >= 1 && value <= 5) {
        return levelNames[static_cast<std::size_t>(value)];
    }
    return levelNames[0];
}

std::optional<LogLevel> logLevelFromString(const std::string& name) {
    for (std::size_t i = 0; i < levelNames.size(); ++i) {
        if (name == levelNames[i]) {
            // The table's order matches the enum's values, so the index is the level.
            return static_cast<LogLevel>(i);
        }
    }
    return std::nullopt;
}

} // namespace tessaron
