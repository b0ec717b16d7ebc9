#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaron {

// The description of one asset file that the asset actions answer.
struct TESSARON_API FileInfo {
    std::string path;                 // absolute (empty for a relative path that does not exist)
    std::string name;                 // the final component of path
    uint32_t size = 0;                // 0 when unreadable; saturates at 4294967295
    std::string mimeType;
    std::optional<std::string> data;  // Base64 text of the content, only when asked for

    // "path", "name", "mimeType" as text, "size" as an unsigned int, and "data" only when present.
    TSAnyMap toMap() const&;
    // The same, the text of "data" handed over rather than copied.
    TSAnyMap toMap() &&;
};

} // namespace tessaron
