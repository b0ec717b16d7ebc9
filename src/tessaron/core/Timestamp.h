#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaron {

// UTC timestamp text "YYYY-MM-DDTHH:MM:SSZ" (ISO 8601, whole seconds). Stateless, any thread.

// The instant, truncated to whole seconds; empty when the calendar cannot represent it.
TESSARON_API std::string formatTimestampISO8601(uint64_t millisecondsSinceEpoch);
// The current system-clock time.
TESSARON_API std::string formatCurrentTimestampISO8601();
// Writes the current time as 20 characters and a terminating zero, and answers 20. A buffer of
// fewer than 21 characters gets nothing and answers 0.
TESSARON_API std::size_t writeCurrentTimestampISO8601(char* buffer, std::size_t bufferSize);

} // namespace tessaron
