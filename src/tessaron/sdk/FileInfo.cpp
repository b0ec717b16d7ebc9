/*
 * Turns a FileInfo into the map that the asset actions answer, copying or moving the Base64 "data"
 * text.
 */
#include "tessaron/sdk/FileInfo.h"

#include "tessaron/core/JsonConversion.h"
#include "tessaron/core/TSAny.h"

#include <utility>

namespace tessaron {

TSAnyMap FileInfo::toMap() const& {
    TSAnyMap map;
    map.set("path", TSAny(path));
    map.set("name", TSAny(name));
    map.set("size", TSAny(size));
    map.set("mimeType", TSAny(mimeType));
    if (data) {
        map.set("data", TSAny(*data));
    }
    return map;
}

TSAnyMap FileInfo::toMap() && {
    std::optional<std::string> text;
    // Swapping the text out first makes the const overload leave out "data", so the possibly large
    // Base64 text is moved in afterwards rather than copied.
    text.swap(data);
    TSAnyMap map = std::as_const(*this).toMap();
    if (text) {
        JsonConversion::emplace(map, "data", std::move(*text));
    }
    return map;
}

} // namespace tessaron
