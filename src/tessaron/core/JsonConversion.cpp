#include "tessaron/core/JsonConversion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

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

template <typename... Arguments>
TSAny& JsonConversion::append(TSAnyVector::Storage& elements, Arguments&&... arguments) {
    if (elements.size() == elements.capacity()) {
        TSAnyVector::Storage grown;
        grown.reserve(std::max<std::size_t>(4, elements.capacity() * 2));
        for (TSAny& element : elements) {
            grown.emplace_back().record.swap(element.record);
        }
        elements.swap(grown);
    }
    return elements.emplace_back(std::forward<Arguments>(arguments)...);
}

// Reads the text most commands are, fast: one object of objects, arrays, printable ASCII strings
// without escapes, integers of up to 18 digits, true, false and null, at most maximumNestingDepth
// levels. It gives up on anything else, valid or not (escapes, other characters, fractions,
// exponents, longer integers, every error), and the full parser then reads the whole text again,
// so other values and every failure keep the full parser's answers. Members arrive as they do
// there: a repeated key keeps its last value. Every value is built in its place in the map or
// array: values are never moved, so building one elsewhere would copy it again.
class JsonConversion::PlainReader {
public:
    explicit PlainReader(const std::string& text)
        : next(text.data()), end(text.data() + text.size()), countsArrays(text.size() <= maximumCountedText) {}

    // Fills map, which starts empty; false when the text is not plain (map then holds part of
    // it).
    bool read(TSAnyMap& map) {
        skipBlanks();
        if (!at('{') || !readObject(map, 1)) {
            return false;
        }
        skipBlanks();
        return next == end;
    }

private:
    // The members of an object or the elements of an array, each read by readOne, separated by
    // commas up to close; at the opening brace or bracket.
    template <typename ReadOne>
    bool readSequence(char close, const ReadOne& readOne) {
        ++next;
        skipBlanks();
        if (at(close)) {
            ++next;
            return true;
        }
        for (;;) {
            if (!readOne()) {
                return false;
            }
            skipBlanks();
            if (at(',')) {
                ++next;
                skipBlanks();
            } else if (at(close)) {
                ++next;
                return true;
            } else {
                return false;
            }
        }
    }

    bool readObject(TSAnyMap& map, std::size_t depth) {
        return readSequence('}', [&] {
            std::string_view key;
            if (!readString(key)) {
                return false;
            }
            skipBlanks();
            if (!at(':')) {
                return false;
            }
            ++next;
            skipBlanks();
            const auto place = [&map, key](auto&&... arguments) -> TSAny& {
                return emplace(map, std::string(key), std::forward<decltype(arguments)>(arguments)...);
            };
            return readValue(place, depth);
        });
    }

    bool readArray(TSAnyVector::Storage& elements, std::size_t depth) {
        elements.reserve(nextArraySize());
        const auto place = [&elements](auto&&... arguments) -> TSAny& {
            return append(elements, std::forward<decltype(arguments)>(arguments)...);
        };
        return readSequence(']', [&] { return readValue(place, depth); });
    }

    // A member or element of a container at depth, constructed by place (which takes TSAny's
    // constructor arguments and returns the value built).
    template <typename Place>
    bool readValue(const Place& place, std::size_t depth) {
        if (next == end) {
            return false;
        }
        switch (*next) {
            case '{': {
                if (depth == JsonConversion::maximumNestingDepth) {
                    return false;
                }
                TSAny& slot = place(std::initializer_list<TSAny::MapEntry>());
                return readObject(*std::any_cast<TSAnyMap>(&slot.mutableBox()), depth + 1);
            }
            case '[': {
                if (depth == JsonConversion::maximumNestingDepth) {
                    return false;
                }
                TSAny& slot = place(std::initializer_list<TSAny>());
                return readArray(*std::any_cast<TSAnyVector>(&slot.mutableBox())->elements, depth + 1);
            }
            case '"': {
                std::string_view text;
                if (!readString(text)) {
                    return false;
                }
                TSAny& slot = place(std::string());
                std::any_cast<std::string>(&slot.mutableBox())->assign(text);
                return true;
            }
            case 't':
                if (!readWord("true")) {
                    return false;
                }
                place(true);
                return true;
            case 'f':
                if (!readWord("false")) {
                    return false;
                }
                place(false);
                return true;
            case 'n':
                if (!readWord("null")) {
                    return false;
                }
                place();
                return true;
            default:
                return readInteger(place);
        }
    }

    // At the opening quote.
    bool readString(std::string_view& text) {
        if (!at('"')) {
            return false;
        }
        const char* first = ++next;
        while (next != end && *next != '"') {
            const auto c = static_cast<unsigned char>(*next);
            if (c < 0x20 || c >= 0x80 || c == '\\') {
                return false;
            }
            ++next;
        }
        if (next == end) {
            return false;
        }
        text = std::string_view(first, static_cast<std::size_t>(next - first));
        ++next;
        return true;
    }

    bool readWord(std::string_view word) {
        if (static_cast<std::size_t>(end - next) < word.size() || std::string_view(next, word.size()) != word) {
            return false;
        }
        next += word.size();
        return true;
    }

    // As the full parser reads integers: "-" and digits without a leading zero; what follows is
    // checked by the caller, except the start of a fraction or exponent.
    template <typename Place>
    bool readInteger(const Place& place) {
        const bool negative = at('-');
        if (negative) {
            ++next;
        }
        const char* digits = next;
        std::uint64_t magnitude = 0;
        while (next != end && *next >= '0' && *next <= '9') {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*next - '0');
            ++next;
        }
        const std::size_t count = static_cast<std::size_t>(next - digits);
        // Up to 18 digits always fit 63 bits.
        if (count == 0 || count > 18 || (count > 1 && *digits == '0') || at('.') || at('e') || at('E')) {
            return false;
        }
        if (negative) {
            emplaceSigned(-static_cast<std::int64_t>(magnitude), place);
        } else {
            emplaceUnsigned(magnitude, place);
        }
        return true;
    }

    // The element count of the array opening at next, for reserving its storage: growing would
    // allocate it again, and a record for every element. The arrays from the first one on are counted in one pass, in the
    // order they open; counts of text that turns out not to be plain are only a poor guess.
    std::size_t nextArraySize() {
        if (!countsArrays) {
            return 0;
        }
        if (arraysOpened == 0) {
            countArrays();
        }
        return arraysOpened < arraySizes.size() ? arraySizes[arraysOpened++] : 0;
    }

    void countArrays() {
        constexpr std::size_t object = SIZE_MAX;
        // Open containers, innermost last: an array's place in arraySizes, or object.
        std::vector<std::size_t> open;
        bool inString = false;
        for (const char* c = next; c != end; ++c) {
            if (inString) {
                if (*c == '\\' && c + 1 != end) {
                    ++c;
                } else if (*c == '"') {
                    inString = false;
                }
                continue;
            }
            // The first element of the innermost array starts here.
            if (!open.empty() && open.back() != object && arraySizes[open.back()] == 0 && !isBlank(*c) &&
                *c != ']') {
                arraySizes[open.back()] = 1;
            }
            if ((*c == '{' || *c == '[') && open.size() == JsonConversion::maximumNestingDepth) {
                // The reader gives up at this depth anyway.
                return;
            }
            switch (*c) {
                case '"':
                    inString = true;
                    break;
                case '{':
                    open.push_back(object);
                    break;
                case '[':
                    open.push_back(arraySizes.size());
                    arraySizes.push_back(0);
                    break;
                case '}':
                case ']':
                    if (!open.empty()) {
                        open.pop_back();
                    }
                    break;
                case ',':
                    if (!open.empty() && open.back() != object) {
                        ++arraySizes[open.back()];
                    }
                    break;
                default:
                    break;
            }
        }
    }

    // The blanks of JSON: space, tab, line feed, carriage return.
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipBlanks() {
        while (next != end && isBlank(*next)) {
            ++next;
        }
    }

    bool at(char c) const { return next != end && *next == c; }

    // The counts take memory in proportion to the text: only texts of a command's size are
    // counted.
    static constexpr std::size_t maximumCountedText = 65536;

    const char* next;
    const char* end;
    const bool countsArrays;
    std::vector<std::size_t> arraySizes;
    std::size_t arraysOpened = 0;
};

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
            return append(*container.vector, std::forward<Arguments>(arguments)...);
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
    TSAnyMap map;
    if (PlainReader(text).read(map)) {
        return map;
    }
    refuseDeepNesting(text);
    MapReader reader;
    json::sax_parse(text, &reader, json::input_format_t::json, true, false);
    reader.finish();
    map.entries.swap(reader.map.entries); // TSAnyMap copies when moved
    return map;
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
    // Reserved up front: without move operations, growing would copy every element deeply.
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
    (*map.entries)[key].record.swap(value.record);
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
