#include "tessaron/core/JsonConversion.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace tessaron {

namespace {

using nlohmann::json;

// The held type's name for error messages, demangled where the runtime can.
std::string heldTypeName(const TSAny& value) {
    const char* mangled = value.box().type().name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

template <typename T>
bool writeIf(const std::any& box, json& out) {
    if (const auto* held = std::any_cast<T>(&box)) {
        out = *held;
        return true;
    }
    return false;
}

} // namespace

std::string JsonConversion::dump(const json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::strict);
}

// By the kind first: each kind holds one known type (kind 2 one of four), so the box is not
// tried against every type it does not hold.
bool JsonConversion::writeValue(const TSAny& value, json& out) {
    const std::any& box = value.box();
    switch (value.type()) {
        case TSAnyType::None:
        case TSAnyType::Pointer:
            out = nullptr;
            return true;
        case TSAnyType::Vector:
            out = vectorToJsonArray(*value.peek<TSAnyVector>());
            return true;
        case TSAnyType::Map:
            out = mapToJsonObject(*value.peek<TSAnyMap>());
            return true;
        case TSAnyType::Float:
            out = static_cast<double>(*value.peek<float>());
            return true;
        case TSAnyType::Function:
            return false;
        default:
            return writeIf<std::string>(box, out) || writeIf<int>(box, out) || writeIf<unsigned int>(box, out) ||
                   writeIf<long long>(box, out) || writeIf<unsigned long long>(box, out) ||
                   writeIf<double>(box, out) || writeIf<bool>(box, out);
    }
}

// In the order mapToJsonObject meets them, so that the first unwritable value names the same key.
void JsonConversion::refuseUnwritable(const TSAnyMap& map) {
    for (const auto& [key, value] : map) {
        if (!isWritable(value)) {
            throw std::invalid_argument("Unsupported value type '" + heldTypeName(value) + "' for key: " + key);
        }
    }
}

void JsonConversion::refuseUnwritable(const TSAnyVector& vector) {
    for (const TSAny& value : vector) {
        if (!isWritable(value)) {
            throw std::invalid_argument("Unsupported value type '" + heldTypeName(value) + "' in vector");
        }
    }
}

bool JsonConversion::isWritable(const TSAny& value) {
    switch (value.type()) {
        case TSAnyType::Vector:
            refuseUnwritable(*value.peek<TSAnyVector>());
            return true;
        case TSAnyType::Map:
            refuseUnwritable(*value.peek<TSAnyMap>());
            return true;
        case TSAnyType::Function:
            return false;
        default:
            return true;
    }
}

// Numbers and text that needs no escape are written directly, as the JSON library writes them
// (floating numbers through its own shortest form); other text goes through the library's
// serializer, so its escapes and UTF-8 checks stay its own. The serializer is set up only for a
// text that needs it.
class JsonConversion::TextWriter {
public:
    explicit TextWriter(std::string& text) : text(text) {}

    std::string& text;

    void writeString(const std::string& value) {
        // A long text (a file's Base64) gets room for itself and what follows it, so that the
        // text is not grown (copied whole at twice its size) again for the few characters after.
        if (value.size() > longText && text.capacity() - text.size() < value.size() + 2) {
            text.reserve(text.size() + value.size() + value.size() / 8);
        }
        if (isPlain(value)) {
            text += '"';
            text += value;
            text += '"';
            return;
        }
        if (!stringValue) {
            stringValue.emplace(json::string_t());
        }
        stringValue->get_ref<json::string_t&>() = value;
        writeScalar(*stringValue);
    }

    template <typename Integer>
    void writeInteger(Integer value) {
        // Room for 20 digits and a sign.
        std::array<char, 24> digits;
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        text.append(digits.data(), written.ptr);
    }

    // What the serializer writes for a floating number: null when not finite.
    void writeFloating(double value) {
        if (!std::isfinite(value)) {
            text += "null";
            return;
        }
        std::array<char, 64> digits;
        text.append(digits.data(), nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value));
    }

    void writeScalar(const json& value) {
        if (!out) {
            out.emplace(nlohmann::detail::output_adapter<char>(text), ' ', json::error_handler_t::strict);
        }
        out->dump(value, false, false, 0);
    }

private:
    // Printable ASCII other than the quote and the backslash: written as is by the library too.
    static bool isPlain(const std::string& value) {
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') {
                return false;
            }
        }
        return true;
    }

    static constexpr std::size_t longText = 65536;

    std::optional<nlohmann::detail::serializer<json>> out;
    // Every text that needs the serializer is written through this one value, whose buffer is
    // reused, rather than through a new document value each.
    std::optional<json> stringValue;
};

std::string JsonConversion::dumpMap(const TSAnyMap& map) {
    // Every value is checked before any is written: a callable is refused before invalid UTF-8,
    // as when the document is built first and written after.
    refuseUnwritable(map);
    std::string text;
    // Most replies and notifications fit: no regrowth on the way.
    text.reserve(256);
    TextWriter out(text);
    writeText(map, out);
    return text;
}

void JsonConversion::writeText(const TSAnyMap& map, TextWriter& out) {
    std::string& text = out.text;
    text += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) {
            text += ',';
        }
        first = false;
        out.writeString(key);
        text += ':';
        writeText(value, out);
    }
    text += '}';
}

void JsonConversion::writeText(const TSAny& value, TextWriter& out) {
    const TSAnyType kind = value.type();
    if (kind == TSAnyType::String) {
        out.writeString(*value.peek<std::string>());
        return;
    }
    if (kind == TSAnyType::Map) {
        writeText(*value.peek<TSAnyMap>(), out);
        return;
    }
    if (kind == TSAnyType::Vector) {
        const TSAnyVector* vector = value.peek<TSAnyVector>();
        std::string& text = out.text;
        text += '[';
        bool first = true;
        for (const TSAny& element : *vector) {
            if (!first) {
                text += ',';
            }
            first = false;
            writeText(element, out);
        }
        text += ']';
        return;
    }
    if (kind == TSAnyType::None || kind == TSAnyType::Pointer) {
        out.text += "null";
        return;
    }
    if (kind == TSAnyType::Bool) {
        out.text += *value.peek<bool>() ? "true" : "false";
        return;
    }
    if (kind == TSAnyType::Int) {
        if (const auto* number = value.peek<int>()) {
            out.writeInteger(*number);
            return;
        }
        if (const auto* number = value.peek<unsigned int>()) {
            out.writeInteger(*number);
            return;
        }
        if (const auto* number = value.peek<long long>()) {
            out.writeInteger(*number);
            return;
        }
        if (const auto* number = value.peek<unsigned long long>()) {
            out.writeInteger(*number);
            return;
        }
    }
    if (kind == TSAnyType::Float) {
        out.writeFloating(static_cast<double>(*value.peek<float>()));
        return;
    }
    if (kind == TSAnyType::Double) {
        out.writeFloating(*value.peek<double>());
        return;
    }
    json scalar;
    writeValue(value, scalar);
    out.writeScalar(scalar);
}

TSAnyMap& JsonConversion::emplaceMap(TSAnyMap& map, const std::string& key) {
    TSAny& slot = emplace(map, key, std::initializer_list<TSAny::MapEntry>());
    return *std::any_cast<TSAnyMap>(&slot.mutableBox());
}

void JsonConversion::take(TSAnyMap& map, const std::string& key, TSAny& value) {
    std::swap((*map.entries)[key].record, value.record);
}

void JsonConversion::take(TSAnyMap& map, const std::string& key, Result<TSAny>& answer) {
    take(map, key, std::get<0>(answer.content));
}

json JsonConversion::mapToJsonObject(const TSAnyMap& map) {
    json object = json::object();
    auto& members = object.get_ref<json::object_t&>();
    for (const auto& [key, value] : map) {
        json& member = members.emplace_hint(members.end(), key, nullptr)->second;
        if (!writeValue(value, member)) {
            throw std::invalid_argument("Unsupported value type '" + heldTypeName(value) + "' for key: " + key);
        }
    }
    return object;
}

json JsonConversion::vectorToJsonArray(const TSAnyVector& vector) {
    json array = json::array();
    auto& elements = array.get_ref<json::array_t&>();
    elements.reserve(vector.size());
    for (const TSAny& value : vector) {
        if (!writeValue(value, elements.emplace_back())) {
            throw std::invalid_argument("Unsupported value type '" + heldTypeName(value) + "' in vector");
        }
    }
    return array;
}

} // namespace tessaron
