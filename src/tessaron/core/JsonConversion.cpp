#include "tessaron/core/JsonConversion.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <stdexcept>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace tessaron {

namespace {

using nlohmann::json;

// Counts brackets outside strings; the parser reports malformed text itself afterwards.
void refuseDeepNesting(const std::string& text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JsonConversion::maximumNestingDepth) {
                throw json::parse_error::create(101, i + 1,
                                                "nesting deeper than " +
                                                    std::to_string(JsonConversion::maximumNestingDepth) +
                                                    " levels",
                                                nullptr);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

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

// Non-negative integers. Each keeps its value: 2147483648 to 4294967295 read as unsigned int (what
// 32-bit unsigned readers expect), larger ones as 64-bit.
template <typename Emplace>
void emplaceUnsigned(std::uint64_t number, Emplace&& emplace) {
    if (number <= static_cast<std::uint64_t>(INT_MAX)) {
        emplace(static_cast<int>(number));
    } else if (number <= UINT_MAX) {
        emplace(static_cast<unsigned int>(number));
    } else if (number <= static_cast<std::uint64_t>(LLONG_MAX)) {
        emplace(static_cast<long long>(number));
    } else {
        emplace(static_cast<unsigned long long>(number));
    }
}

template <typename Emplace>
void emplaceSigned(std::int64_t number, Emplace&& emplace) {
    if (number >= INT_MIN && number <= INT_MAX) {
        emplace(static_cast<int>(number));
    } else if (number > 0 && number <= static_cast<std::int64_t>(UINT_MAX)) {
        emplace(static_cast<unsigned int>(number));
    } else {
        emplace(static_cast<long long>(number));
    }
}

// A number beyond a double ("1e400") is malformed text like any other: one failure type.
[[noreturn]] void refuseOverflow(const json::out_of_range& failure) {
    const std::string what = failure.what();
    const std::size_t detail = what.find("] ");
    throw json::parse_error::create(101, 0, detail == std::string::npos ? what : what.substr(detail + 2), nullptr);
}

} // namespace

json JsonConversion::parse(const std::string& text) {
    refuseDeepNesting(text);
    try {
        return json::parse(text, nullptr, true, false);
    } catch (const json::out_of_range& failure) {
        refuseOverflow(failure);
    }
}

// Builds the map straight from the parser's events, with the answers of the document route:
// numbers and strings read as readValue reads them, a repeated key keeps its last value, null and
// an empty array give an empty map, any other non-object raises error 207 once the text has parsed.
class JsonConversion::MapReader {
public:
    // Deep enough for commands without regrowing.
    MapReader() { open.reserve(8); }

    TSAnyMap map;

    bool null() { return add(); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) {
        emplaceSigned(value, [this](auto number) -> TSAny& { return place(number); });
        return true;
    }
    bool number_unsigned(json::number_unsigned_t value) {
        emplaceUnsigned(value, [this](auto number) -> TSAny& { return place(number); });
        return true;
    }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(static_cast<float>(value)); }
    bool string(json::string_t& value) { return add(value); }
    bool binary(json::binary_t&) { return true; } // never produced from JSON text
    bool key(json::string_t& name) {
        open.back().key = std::move(name);
        return true;
    }
    bool start_object(std::size_t) {
        if (open.empty()) {
            top = Top::Object;
            open.push_back(Container{map.entries.get(), nullptr, {}});
            return true;
        }
        TSAny& slot = place(TSAnyMap());
        open.push_back(Container{std::any_cast<TSAnyMap>(&slot.mutableBox())->entries.get(), nullptr, {}});
        return true;
    }
    bool start_array(std::size_t) {
        if (open.empty()) {
            top = Top::Array;
            open.push_back(Container{nullptr, &topArray, {}});
            return true;
        }
        TSAny& slot = place(TSAnyVector());
        open.push_back(Container{nullptr, std::any_cast<TSAnyVector>(&slot.mutableBox())->elements.get(), {}});
        return true;
    }
    bool end_object() {
        open.pop_back();
        return true;
    }
    bool end_array() {
        if (open.size() == 1 && !topArray.empty()) {
            top = Top::Other;
        }
        open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
        switch ((failure.id / 100) % 100) {
            case 4:
                refuseOverflow(static_cast<const json::out_of_range&>(failure));
            default:
                throw static_cast<const json::parse_error&>(failure);
        }
    }

    void finish() const {
        if (top == Top::Other) {
            throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", nullptr);
        }
    }

private:
    template <typename... Arguments>
    bool add(Arguments&&... arguments) {
        place(std::forward<Arguments>(arguments)...);
        return true;
    }

    enum class Top { Null, Object, Array, Other };

    struct Container {
        TSAnyMap::Storage* map;
        TSAnyVector::Storage* vector;
        std::string key;
    };

    template <typename... Arguments>
    TSAny& place(Arguments&&... arguments) {
        if (open.empty()) {
            // A scalar as the whole text.
            if constexpr (sizeof...(Arguments) > 0) {
                top = Top::Other;
            }
            return scratch;
        }
        Container& container = open.back();
        if (container.vector != nullptr) {
            return container.vector->emplace_back(std::forward<Arguments>(arguments)...);
        }
        auto [entry, added] = container.map->try_emplace(container.key, std::forward<Arguments>(arguments)...);
        if (!added) {
            entry->second = TSAny(std::forward<Arguments>(arguments)...);
        }
        return entry->second;
    }

    // Open containers, innermost last.
    std::vector<Container> open;
    // Elements of a top-level array: only whether there are any matters.
    TSAnyVector::Storage topArray;
    TSAny scratch;
    Top top = Top::Null;
};

TSAnyMap JsonConversion::parseMap(const std::string& text) {
    refuseDeepNesting(text);
    MapReader reader;
    json::sax_parse(text, &reader, json::input_format_t::json, true, false);
    reader.finish();
    return std::move(reader.map);
}

std::string JsonConversion::dump(const json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::strict);
}

template <typename Emplace>
bool JsonConversion::readValue(const json& value, Emplace&& emplace) {
    switch (value.type()) {
        case json::value_t::null:
            emplace();
            return true;
        case json::value_t::boolean:
            emplace(value.get<bool>());
            return true;
        case json::value_t::number_unsigned:
            emplaceUnsigned(value.get<std::uint64_t>(), emplace);
            return true;
        case json::value_t::number_integer:
            emplaceSigned(value.get<std::int64_t>(), emplace);
            return true;
        case json::value_t::number_float:
            // The nearest float: 1e39 becomes infinity.
            emplace(static_cast<float>(value.get<double>()));
            return true;
        case json::value_t::string:
            emplace(value.get_ref<const std::string&>());
            return true;
        case json::value_t::array: {
            TSAny& slot = emplace(TSAnyVector());
            fillVector(value, *std::any_cast<TSAnyVector>(&slot.mutableBox()));
            return true;
        }
        case json::value_t::object: {
            TSAny& slot = emplace(TSAnyMap());
            fillMap(value, *std::any_cast<TSAnyMap>(&slot.mutableBox()));
            return true;
        }
        default:
            return false;
    }
}

void JsonConversion::fillMap(const json& object, TSAnyMap& map) {
    // Iterating by key() is what refuses a top-level array, string, number or boolean (error 207);
    // null and empty arrays have no members at all.
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string& key = member.key();
        readValue(member.value(), [&](auto&&... arguments) -> TSAny& {
            // Members arrive unique and in ascending key order: appending at the end is constant
            // time.
            auto& entries = *map.entries;
            return entries
                .emplace_hint(entries.end(), std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<decltype(arguments)>(arguments)...))
                ->second;
        });
    }
}

void JsonConversion::fillVector(const json& array, TSAnyVector& vector) {
    vector.elements->reserve(array.size());
    for (const json& element : array) {
        readValue(element, [&](auto&&... arguments) -> TSAny& {
            return vector.elements->emplace_back(std::forward<decltype(arguments)>(arguments)...);
        });
    }
}

TSAnyMap JsonConversion::jsonObjectToMap(const json& object) {
    TSAnyMap map;
    fillMap(object, map);
    return map;
}

TSAnyVector JsonConversion::jsonArrayToVector(const json& array) {
    TSAnyVector vector;
    fillVector(array, vector);
    return vector;
}

bool JsonConversion::writeValue(const TSAny& value, json& out) {
    const std::any& box = value.box();
    if (!box.has_value() || box.type() == typeid(std::monostate)) {
        out = nullptr;  // kinds 0 and 9
        return true;
    }
    if (const auto* vector = std::any_cast<TSAnyVector>(&box)) {
        out = vectorToJsonArray(*vector);
        return true;
    }
    if (const auto* map = std::any_cast<TSAnyMap>(&box)) {
        out = mapToJsonObject(*map);
        return true;
    }
    if (const auto* number = std::any_cast<float>(&box)) {
        out = static_cast<double>(*number);
        return true;
    }
    return writeIf<std::string>(box, out) || writeIf<int>(box, out) || writeIf<unsigned int>(box, out) ||
           writeIf<long long>(box, out) || writeIf<unsigned long long>(box, out) || writeIf<double>(box, out) ||
           writeIf<bool>(box, out);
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
    const std::any& box = value.box();
    if (const auto* vector = std::any_cast<TSAnyVector>(&box)) {
        refuseUnwritable(*vector);
        return true;
    }
    if (const auto* map = std::any_cast<TSAnyMap>(&box)) {
        refuseUnwritable(*map);
        return true;
    }
    const std::type_info& type = box.type();
    return !box.has_value() || type == typeid(std::monostate) || type == typeid(float) ||
           type == typeid(std::string) || type == typeid(int) || type == typeid(unsigned int) ||
           type == typeid(long long) || type == typeid(unsigned long long) || type == typeid(double) ||
           type == typeid(bool);
}

// Scalars and keys go through the library's serializer, so numbers and escapes stay its own.
class JsonConversion::TextWriter {
public:
    explicit TextWriter(std::string& text)
        : text(text), out(nlohmann::detail::output_adapter<char>(text), ' ', json::error_handler_t::strict) {}

    std::string& text;

    void writeString(const std::string& value) {
        stringValue.get_ref<json::string_t&>() = value;
        out.dump(stringValue, false, false, 0);
    }
    void writeScalar(const json& value) { out.dump(value, false, false, 0); }

private:
    nlohmann::detail::serializer<json> out;
    // Every key and text is written through this one value, whose buffer is reused, rather than
    // through a new document value each.
    json stringValue = json::string_t();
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
    const std::any& box = value.box();
    if (const auto* string = std::any_cast<std::string>(&box)) {
        out.writeString(*string);
        return;
    }
    if (const auto* map = std::any_cast<TSAnyMap>(&box)) {
        writeText(*map, out);
        return;
    }
    if (const auto* vector = std::any_cast<TSAnyVector>(&box)) {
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
    json scalar;
    writeValue(value, scalar);
    out.writeScalar(scalar);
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
