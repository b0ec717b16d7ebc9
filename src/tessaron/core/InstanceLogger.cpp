/*
 * Filters each message by a numeric level and sends the text, prefixed with its level name, to one
 * destination that can be swapped at run time. Destination and level are atomics, so logging and
 * reconfiguring may run on different threads.
 */
#include "tessaron/core/InstanceLogger.h"

namespace tessaron {

InstanceLogger networkLogger;

InstanceLogger::InstanceLogger() = default;

void InstanceLogger::log(LogLevel messageLevel, const std::string& message) {
    const int value = static_cast<int>(messageLevel);
    // Only level values from 1 to 5 are logged; any other value is dropped without reaching the
    // destination.
    if (value < 1 || value > 5) {
        return;
    }
    LogDestination* target = destination.load(std::memory_order_acquire);
    // A message passes only when the set level is at least its value. With the level at 3, a
    // message of value 3 is logged and one of value 4 is dropped.
    if (target == nullptr || static_cast<int>(level.load(std::memory_order_relaxed)) < value) {
        return;
    }
    target->log(messageLevel, " [" + logLevelToString(messageLevel) + "] " + message);
}

void InstanceLogger::trace(const std::string& message) { log(LogLevel::Trace, message); }
void InstanceLogger::debug(const std::string& message) { log(LogLevel::Debug, message); }
void InstanceLogger::info(const std::string& message) { log(LogLevel::Info, message); }
void InstanceLogger::warning(const std::string& message) { log(LogLevel::Warning, message); }
void InstanceLogger::error(const std::string& message) { log(LogLevel::Error, message); }

void InstanceLogger::setDestination(LogDestination* newDestination) {
    // This release pairs with the acquire in log, so a destination prepared before being stored is
    // seen complete by the logging thread.
    destination.store(newDestination, std::memory_order_release);
}
LogDestination* InstanceLogger::getDestination() const { return destination.load(std::memory_order_acquire); }
void InstanceLogger::setLevel(LogLevel newLevel) { level.store(newLevel, std::memory_order_relaxed); }
LogLevel InstanceLogger::getLevel() const { return level.load(std::memory_order_relaxed); }

} // namespace tessaron
