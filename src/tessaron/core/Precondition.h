#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// Reports a violated precondition: logs the condition's text at error level, and aborts only
// when the library was built with TESSARON_ABORT_ON_PRECONDITION (a debugging option).
TESSARON_API void reportPreconditionFailure(const char* condition, const char* function) noexcept;

} // namespace tessaron

// Guards a precondition whose violation would read or write out of bounds. In every build the
// caller refuses: it returns the given value (nothing for void functions) after the report.
//
//   TESSARON_PRECONDITION(numberOfChannels > 0, false);
//   TESSARON_PRECONDITION(data != nullptr);
#define TESSARON_PRECONDITION(condition, ...)                                          \
    do {                                                                               \
        if (!(condition)) [[unlikely]] {                                               \
            ::tessaron::reportPreconditionFailure(#condition, __func__);               \
            return __VA_ARGS__;                                                        \
        }                                                                              \
    } while (false)
