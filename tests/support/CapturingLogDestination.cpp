/*
 * Installs itself, at a chosen level, as the destination of either the global Logger or one
 * InstanceLogger. On destruction it puts back the destination and level it found, so a capture
 * lasts exactly its scope. Messages are stored with their levels under a mutex, since logging may
 * come from other threads, and are read back as copies, by substring search or by count. Nested
 * captures restore correctly only when destroyed in reverse order, because each one restores what
 * it replaced.
 */
#include "support/CapturingLogDestination.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/Logger.h"

namespace tessaron::test {

// The previous destination and level are saved before this capture installs itself.
CapturingLogDestination::CapturingLogDestination(LogLevel level)
    : previousDestination(Logger::getLogDestination()), previousLevel(Logger::getLogLevel()) {
    Logger::setLogDestination(this);
    Logger::setLogLevel(level);
}

CapturingLogDestination::CapturingLogDestination(InstanceLogger& logger, LogLevel level)
    : instance(&logger), previousDestination(logger.getDestination()), previousLevel(logger.getLevel()) {
    logger.setDestination(this);
    logger.setLevel(level);
}

// instance is set only by the per-logger constructor, and it decides whether that logger or the
// global one is restored.
CapturingLogDestination::~CapturingLogDestination() {
    if (instance != nullptr) {
        instance->setDestination(previousDestination);
        instance->setLevel(previousLevel);
        return;
    }
    Logger::setLogDestination(previousDestination);
    Logger::setLogLevel(previousLevel);
}

void CapturingLogDestination::log(LogLevel level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.emplace_back(level, message);
}

std::vector<std::pair<LogLevel, std::string>> CapturingLogDestination::entries() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

std::vector<std::string> CapturingLogDestination::messages() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> texts;
    texts.reserve(recorded.size());
    for (const auto& entry : recorded) {
        texts.push_back(entry.second);
    }
    return texts;
}

bool CapturingLogDestination::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : recorded) {
        if (entry.second.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Counts entries that contain the text, not the occurrences within one entry.
std::size_t CapturingLogDestination::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t found = 0;
    for (const auto& entry : recorded) {
        found += entry.second.find(text) != std::string::npos ? 1 : 0;
    }
    return found;
}

// Drops the recorded messages but keeps the capture installed.
void CapturingLogDestination::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

} // namespace tessaron::test
