/*
 * Logs a repeated warning at its chosen level and decides which occurrence numbers are due to be
 * logged.
 */
#include "tessaron/core/RepeatedWarning.h"

#include "tessaron/core/Logger.h"

namespace tessaron {

namespace {

void logAt(LogLevel level, const std::string& message) {
    switch (level) {
    case LogLevel::None:
        break;
    case LogLevel::Error:
        Logger::error(message);
        break;
    case LogLevel::Warning:
        Logger::warning(message);
        break;
    case LogLevel::Info:
        Logger::info(message);
        break;
    case LogLevel::Debug:
        Logger::debug(message);
        break;
    case LogLevel::Trace:
        Logger::trace(message);
        break;
    }
}

} // namespace

bool RepeatedWarning::isPowerOfTen(std::uint64_t occurrence) {
    // Strips trailing zeros: 1000 becomes 1 and is due, 120 becomes 12 and is not, and 1 itself
    // counts.
    while (occurrence % 10 == 0) {
        occurrence /= 10;
    }
    return occurrence == 1;
}

void RepeatedWarning::log(const std::string& text, std::uint64_t occurrence) const {
    // The first occurrence is logged as given; later ones carry the count, e.g. "text (100 times
    // so far)".
    if (occurrence == 1) {
        logAt(level, text);
    } else {
        logAt(level, text + " (" + std::to_string(occurrence) + " times so far)");
    }
}

} // namespace tessaron
