#include "tessaron/core/Precondition.h"

#include "tessaron/core/Logger.h"

#include <cstdlib>
#include <string>

namespace tessaron {

void reportPreconditionFailure(const char* condition, const char* function) noexcept {
    try {
        if (Logger::isEnabled(LogLevel::Error)) {
            Logger::error(std::string("[Precondition] ") + function + ": " + condition);
        }
    } catch (...) {
        // Reporting must never turn a refusal into a crash.
    }
#if defined(TESSARON_ABORT_ON_PRECONDITION)
    std::abort();
#endif
}

} // namespace tessaron
