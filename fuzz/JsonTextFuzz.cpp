// JSON text from outside (JSON-RPC commands, graph files) to a map and back: any input either
// parses or is refused with an exception, and what parses is what the JSON library reads in the
// text (numbers as they are held) and writes out again to the same document.
#include "tessaron/core/TSAnyMap.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Numbers with a fraction or an exponent are held as 32-bit floats, and one beyond a float's
// range is written as null.
void asHeld(nlohmann::json& value) {
    if (value.is_number_float()) {
        const float held = static_cast<float>(value.get<double>());
        if (std::isfinite(held)) {
            value = static_cast<double>(held);
        } else {
            value = nullptr;
        }
        return;
    }
    if (value.is_structured()) {
        for (auto& element : value) {
            asHeld(element);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tessaron::TSAnyMap map;
    try {
        map = tessaron::TSAnyMap::jsonToMap(text);
    } catch (const std::exception&) {
        return 0;
    }
    std::string written;
    try {
        written = tessaron::TSAnyMap::mapToJson(map);
    } catch (const std::exception&) {
        // Text that is not valid UTF-8 is refused when written.
        return 0;
    }
    // Read text is valid JSON, and the map holds what it says (null and an empty array read as
    // an empty object).
    nlohmann::json expected;
    try {
        expected = nlohmann::json::parse(text);
    } catch (const std::exception&) {
        std::abort();
    }
    if (expected.is_null() || (expected.is_array() && expected.empty())) {
        expected = nlohmann::json::object();
    }
    asHeld(expected);
    if (nlohmann::json::parse(written) != expected) {
        std::abort();
    }
    return 0;
}
