#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/LogLevel.h"

#include <sstream>
#include <string>

namespace tessaron {

class InstanceLogger;

// Accumulates one message; the text is sent when the stream ends. A stream whose level is
// filtered out when it starts formats nothing, so disabled logging costs next to nothing.
//
//   Logger::infoStream << "[AudioGraph] started with " << count << " nodes";
class TESSARON_API LogStream {
public:
    // Sends to the process-wide Logger.
    explicit LogStream(LogLevel level);
    // Sends to the given instance logger (not owned).
    LogStream(LogLevel level, InstanceLogger* owner);

    LogStream(LogStream&& other) noexcept;
    LogStream& operator=(LogStream&& other) noexcept;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    ~LogStream();

    template <typename T>
    LogStream& operator<<(const T& value) {
        if (enabled) {
            text << value;
        }
        return *this;
    }

    LogLevel getLevel() const { return level; }

private:
    void send();

    LogLevel level;
    InstanceLogger* owner = nullptr;
    bool enabled = false;
    std::ostringstream text;
};

} // namespace tessaron
