#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"

#include <cstdint>
#include <string>

namespace tessaron {

// One delivered event, as the facade hands it to its listeners.
struct TESSARON_API Event {
    // The decimal text of a process-wide running number.
    std::string id;
    // The URI of the emitting object.
    std::string objectURI;
    std::string eventName;
    // Milliseconds since the Unix epoch when the record was built.
    std::int64_t timestamp = 0;
    TSAny data;
};

} // namespace tessaron
