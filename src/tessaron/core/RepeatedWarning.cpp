#include "tessaron/core/RepeatedWarning.h"

#include "tessaron/core/Logger.h"

namespace tessaron {

bool RepeatedWarning::isDue(std::uint64_t occurrence) {
    if (!Logger::isEnabled(LogLevel::Warning)) {
        return false;
    }
    while (occurrence % 10 == 0) {
        occurrence /= 10;
    }
    return occurrence == 1;
}

void RepeatedWarning::log(const std::string& text, std::uint64_t occurrence) {
    if (occurrence == 1) {
        Logger::warning(text);
    } else {
        Logger::warning(text + " (" + std::to_string(occurrence) + " times so far)");
    }
}

} // namespace tessaron
