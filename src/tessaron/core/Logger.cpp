/*
 * Keeps the process-wide level and destination in atomics. Every way of logging ends in log(): the
 * level functions, and the streams that the factories produce. log() reads the destination and
 * then the level afresh for each message. The destination is stored with release and loaded with
 * acquire, so a thread that sees the pointer also sees what was written to the destination before
 * it was set.
 */
#include "tessaron/core/Logger.h"

namespace tessaron {

std::atomic<LogLevel> Logger::logLevel{LogLevel::Info};
std::atomic<LogDestination*> Logger::destination{nullptr};

// Each `<<` on one of these makes a new LogStream of that level, which sends when the full
// expression ends.
const Logger::LogStreamFactory Logger::errorStream{LogLevel::Error};
const Logger::LogStreamFactory Logger::warningStream{LogLevel::Warning};
const Logger::LogStreamFactory Logger::infoStream{LogLevel::Info};
const Logger::LogStreamFactory Logger::debugStream{LogLevel::Debug};
const Logger::LogStreamFactory Logger::traceStream{LogLevel::Trace};

void Logger::setLogDestination(LogDestination* newDestination) {
    destination.store(newDestination, std::memory_order_release);
}

LogDestination* Logger::getLogDestination() { return destination.load(std::memory_order_acquire); }

// Relaxed ordering, because the level carries no other data with it: another thread may see a
// change slightly later.
void Logger::setLogLevel(LogLevel level) { logLevel.store(level, std::memory_order_relaxed); }

LogLevel Logger::getLogLevel() { return logLevel.load(std::memory_order_relaxed); }

void Logger::log(LogLevel level, const std::string& message) {
    // The destination is loaded once, so the null check and the call use the same pointer even if
    // another thread sets a new one in between.
    LogDestination* target = destination.load(std::memory_order_acquire);
    if (target == nullptr) {
        return;
    }
    // A message passes when its level's number is at most the set level's number. For example, a
    // set level numbered 2 and a message numbered 3 give 2 < 3, so the message is dropped.
    if (static_cast<int>(logLevel.load(std::memory_order_relaxed)) < static_cast<int>(level)) {
        return;
    }
    target->log(level, message);
}

// These go through log() as well, so they are filtered exactly as stream messages are.
void Logger::error(const std::string& message) { log(LogLevel::Error, message); }
void Logger::warning(const std::string& message) { log(LogLevel::Warning, message); }
void Logger::info(const std::string& message) { log(LogLevel::Info, message); }
void Logger::debug(const std::string& message) { log(LogLevel::Debug, message); }
void Logger::trace(const std::string& message) { log(LogLevel::Trace, message); }

} // namespace tessaron
