/*
 * Collects one message's text and hands it on at most once: when the stream is destroyed, or when
 * another stream is move-assigned over it. Whether it is enabled is decided once, at construction,
 * and cleared when it sends. The text goes to the InstanceLogger when one was given, otherwise to
 * the Logger function for its level.
 */
#include "tessaron/core/LogStream.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/Logger.h"

#include <utility>

namespace tessaron {

LogStream::LogStream(LogLevel level) : level(level), enabled(Logger::isEnabled(level)) {}

LogStream::LogStream(LogLevel level, InstanceLogger* owner)
    : level(level), owner(owner), enabled(owner != nullptr && owner->isEnabled(level)) {}

LogStream::LogStream(LogStream&& other) noexcept
    : level(other.level), owner(other.owner), enabled(other.enabled), text(std::move(other.text)) {
    // Without this the moved-from stream's destructor would try to send a second time.
    other.enabled = false;
}

LogStream& LogStream::operator=(LogStream&& other) noexcept {
    if (this != &other) {
        // The message this stream already holds is sent before it is overwritten, so it is not
        // lost.
        send();
        level = other.level;
        owner = other.owner;
        enabled = other.enabled;
        text = std::move(other.text);
        other.enabled = false;
    }
    return *this;
}

LogStream::~LogStream() { send(); }

void LogStream::send() {
    if (!enabled) {
        return;
    }
    // Cleared before anything else, so a later destructor call on this stream returns at the top.
    enabled = false;
    std::string message = text.str();
    // An enabled stream that was never written to sends no empty line.
    if (message.empty()) {
        return;
    }
    if (owner != nullptr) {
        owner->log(level, message);
        return;
    }
    switch (level) {
        case LogLevel::Error: Logger::error(message); break;
        case LogLevel::Warning: Logger::warning(message); break;
        case LogLevel::Info: Logger::info(message); break;
        case LogLevel::Debug: Logger::debug(message); break;
        case LogLevel::Trace: Logger::trace(message); break;
        // A level outside these five is dropped.
        default: break;
    }
}

} // namespace tessaron
