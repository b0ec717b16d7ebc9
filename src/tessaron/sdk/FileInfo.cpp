#include "tessaron/sdk/FileInfo.h"

#include "tessaron/core/TSAny.h"

namespace tessaron {

TSAnyMap FileInfo::toMap() const {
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

} // namespace tessaron
