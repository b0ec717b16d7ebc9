#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron {

// The failure side of a Result: one message that reaches logs, hosts and remote clients unchanged.
// The constructor is explicit so that a plain string never turns into an Error by accident
// (Result<TSAny> would otherwise not know whether a string is a value or a failure).
struct TESSARON_API Error {
    explicit Error(std::string message);
    // A fixed text: kept unless the errors of this thread are made without text just now (a
    // refusal repeated on the audio thread), so that a refusal made again allocates nothing.
    explicit Error(const char* message);

    std::string message;
};

} // namespace tessaron
