#pragma once

#include "tessaron/core/LogDestination.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {
class InstanceLogger;
}

namespace tessaron::test {

// Records every message it receives; installs itself as the Logger's destination for its
// lifetime (at the given level) and restores the previous destination and level afterwards.
class CapturingLogDestination : public LogDestination {
public:
    explicit CapturingLogDestination(LogLevel level = LogLevel::Trace);
    // The same for an instance logger (such as networkLogger). Destroy it only after whatever
    // logs there from other threads has stopped.
    explicit CapturingLogDestination(InstanceLogger& logger, LogLevel level = LogLevel::Trace);
    ~CapturingLogDestination() override;

    void log(LogLevel level, const std::string& message) override;

    std::vector<std::pair<LogLevel, std::string>> entries() const;
    std::vector<std::string> messages() const;
    // True when some message contains the given text.
    bool contains(const std::string& text) const;
    // How many messages contain it.
    std::size_t count(const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<std::pair<LogLevel, std::string>> recorded;
    InstanceLogger* instance = nullptr;
    LogDestination* previousDestination;
    LogLevel previousLevel;
};

} // namespace tessaron::test
