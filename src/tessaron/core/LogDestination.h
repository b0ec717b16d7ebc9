#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/LogLevel.h"

#include <string>

namespace tessaron {

// The single output interface of the loggers. Implementations may be called from any thread,
// audio threads included.
class TESSARON_API LogDestination {
public:
    virtual ~LogDestination();
    virtual void log(LogLevel level, const std::string& message) = 0;
};

} // namespace tessaron
