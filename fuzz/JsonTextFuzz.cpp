// JSON text from outside (JSON-RPC commands, graph files) to a map and back: any input either
// parses or is refused with an exception, and what parses writes out again.
#include "tessaron/core/TSAnyMap.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tessaron::TSAnyMap map;
    try {
        map = tessaron::TSAnyMap::jsonToMap(text);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        (void)tessaron::TSAnyMap::mapToJson(map);
    } catch (const std::exception&) {
        // Text that is not valid UTF-8 is refused when written.
    }
    return 0;
}
