#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/LogDestination.h"
#include "tessaron/core/LogLevel.h"
#include "tessaron/core/LogStream.h"

#include <atomic>
#include <string>

namespace tessaron {

// The process-wide logger: one level and at most one destination (not owned).
//
// Threads: every thread logs (control, audio, network). The level and the destination are
// atomics, so the level may be changed at run time while audio threads log. A destination must
// stay alive while it is set. Check isEnabled() before building an expensive message.
class TESSARON_API Logger {
public:
    struct TESSARON_API LogStreamFactory {
        LogLevel level;

        template <typename T>
        LogStream operator<<(const T& value) const {
            LogStream stream(level);
            stream << value;
            return stream;
        }
    };

    static void setLogDestination(LogDestination* destination);
    static LogDestination* getLogDestination();
    static void setLogLevel(LogLevel level);
    static LogLevel getLogLevel();

    // True when a message of this level would reach a destination.
    static bool isEnabled(LogLevel level) {
        return destination.load(std::memory_order_acquire) != nullptr &&
               static_cast<int>(logLevel.load(std::memory_order_relaxed)) >= static_cast<int>(level);
    }

    static void error(const std::string& message);
    static void warning(const std::string& message);
    static void info(const std::string& message);
    static void debug(const std::string& message);
    static void trace(const std::string& message);

    static const LogStreamFactory errorStream;
    static const LogStreamFactory warningStream;
    static const LogStreamFactory infoStream;
    static const LogStreamFactory debugStream;
    static const LogStreamFactory traceStream;

private:
    static void log(LogLevel level, const std::string& message);

    static std::atomic<LogLevel> logLevel;
    static std::atomic<LogDestination*> destination;
};

} // namespace tessaron
