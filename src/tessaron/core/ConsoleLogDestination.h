#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/LogDestination.h"

#include <mutex>

namespace tessaron {

// Writes each message as one line on standard output: the level tag ("[info] ") then the
// message. Lines from different threads never interleave: each is written and flushed under
// the mutex, so a logging thread may wait for another thread's line.
class TESSARON_API ConsoleLogDestination : public LogDestination {
public:
    // The single instance, created on first use and never destroyed.
    static ConsoleLogDestination& getInstance();

    ~ConsoleLogDestination() override;

    // Also for a destination of the host's that forwards here.
    void log(LogLevel level, const std::string& message) override;

private:
    ConsoleLogDestination();

    std::mutex outputMutex;
};

} // namespace tessaron
