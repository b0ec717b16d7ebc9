/*
 * Writes log lines to standard output through one instance allocated on the heap.
 */
#include "tessaron/core/ConsoleLogDestination.h"

#include <cstdio>

namespace tessaron {

ConsoleLogDestination& ConsoleLogDestination::getInstance() {
    // Never destroyed: threads may still log while the process exits.
    static ConsoleLogDestination* sharedInstance = new ConsoleLogDestination();
    return *sharedInstance;
}

ConsoleLogDestination::ConsoleLogDestination() = default;
ConsoleLogDestination::~ConsoleLogDestination() = default;

void ConsoleLogDestination::log(LogLevel level, const std::string& message) {
    const char* tag = nullptr;
    switch (level) {
        case LogLevel::Error: tag = "[error] "; break;
        case LogLevel::Warning: tag = "[warning] "; break;
        case LogLevel::Info: tag = "[info] "; break;
        case LogLevel::Debug: tag = "[debug] "; break;
        case LogLevel::Trace: tag = "[trace] "; break;
        // A level other than the five named ones writes nothing.
        default: return;
    }
    // Tag, message and newline go out under one lock so they stay one line; fwrite with the size
    // also writes a message that contains zero bytes in full.
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs(tag, stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing after each line makes it appear at once even when standard output is buffered.
    std::fflush(stdout);
}

} // namespace tessaron
