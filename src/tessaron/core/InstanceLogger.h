#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/LogDestination.h"
#include "tessaron/core/LogLevel.h"
#include "tessaron/core/LogStream.h"

#include <atomic>
#include <string>

namespace tessaron {

// A logger object with its own level and destination (not owned). Its lines carry the level
// tag themselves: " [info] " followed by the message.
class TESSARON_API InstanceLogger {
public:
    struct TESSARON_API LogStreamFactory {
        InstanceLogger* owner;
        LogLevel level;

        template <typename T>
        LogStream operator<<(const T& value) const {
            LogStream stream(level, owner);
            stream << value;
            return stream;
        }
    };

    InstanceLogger();
    InstanceLogger(const InstanceLogger&) = delete;
    InstanceLogger& operator=(const InstanceLogger&) = delete;

    void trace(const std::string& message);
    void debug(const std::string& message);
    void info(const std::string& message);
    void warning(const std::string& message);
    void error(const std::string& message);

    // Logs at any level 1..5; other levels are dropped.
    void log(LogLevel level, const std::string& message);

    bool isEnabled(LogLevel level) const {
        return destination.load(std::memory_order_acquire) != nullptr &&
               static_cast<int>(this->level.load(std::memory_order_relaxed)) >= static_cast<int>(level);
    }

    void setDestination(LogDestination* newDestination);
    LogDestination* getDestination() const;
    void setLevel(LogLevel newLevel);
    LogLevel getLevel() const;

    const LogStreamFactory traceStream{this, LogLevel::Trace};
    const LogStreamFactory debugStream{this, LogLevel::Debug};
    const LogStreamFactory infoStream{this, LogLevel::Info};
    const LogStreamFactory warningStream{this, LogLevel::Warning};
    const LogStreamFactory errorStream{this, LogLevel::Error};

private:
    std::atomic<LogLevel> level{LogLevel::Info};
    std::atomic<LogDestination*> destination{nullptr};
};

// The network services log through this instance. Nothing gives it a destination by default,
// so its messages are dropped unless a host sets one.
TESSARON_API extern InstanceLogger networkLogger;

} // namespace tessaron
