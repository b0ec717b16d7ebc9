// JsonConversion: reading JSON text into values (the fast reader, the parser's events, the
// document model).

#include "tessaron/core/JsonConversion.h"

#include "tessaron/core/JsonDocumentCost.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

using nlohmann::json;

static_assert(JsonDocumentCost::maxNestingDepth == JsonConversion::maximumNestingDepth);

// Counts brackets outside strings; the parser reports malformed text itself afterwards.
void refuseDeepNesting(std::string_view text) {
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
            std::swap(grown.emplace_back().record, element.record);
        }
        elements.swap(grown);
    }
    return elements.emplace_back(std::forward<Arguments>(arguments)...);
}

// Reads JSON text fast, every value built in its place in the map or array (values are never
// moved, so building one elsewhere would copy it again), with the answers of the full parser:
// numbers and strings read as readValue reads them, a repeated key keeps its last value, null and
// an empty array give an empty map, any other value that is not an object raises error 207 once
// the text has been read, a UTF-8 byte order mark may lead and a NUL byte ends the text. It gives
// up on every error (and on nesting past maximumNestingDepth, a number beyond a double): the full
// parser then reads a short text again for its exact message, and a long one is refused at the
// byte where reading stopped.
class JsonConversion::FastReader {
public:
    explicit FastReader(std::string_view text)
        : begin(text.data()), next(text.data()), end(text.data() + text.size()),
          countsArrays(text.size() <= maximumCountedText) {}

    // Fills map, which starts empty; false when the text is not valid JSON (map then holds part
    // of it).
    bool read(TSAnyMap& map) {
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        if (std::string_view(next, static_cast<std::size_t>(end - next)).starts_with(byteOrderMark)) {
            next += byteOrderMark.size();
        }
        skipBlanks();
        std::optional<TSAny> other;
        if (at('{')) {
            if (!readObject(map, 1)) {
                return false;
            }
        } else {
            const auto place = [&other](auto&&... arguments) -> TSAny& {
                return other.emplace(std::forward<decltype(arguments)>(arguments)...);
            };
            if (!readValue(place, 0)) {
                return false;
            }
        }
        skipBlanks();
        // The full parser takes a NUL byte for the end of the text.
        if (next != end && *next != '\0') {
            return false;
        }
        if (other && other->type() != TSAnyType::None &&
            (other->type() != TSAnyType::Vector || other->peek<TSAnyVector>()->size() != 0)) {
            refuseNonObject();
        }
        return true;
    }

    // After read failed: the full parser's kind of error, at the byte where reading stopped.
    [[noreturn]] void refuse() const {
        throw json::parse_error::create(101, static_cast<std::size_t>(next - begin) + 1,
                                        "syntax error in a text of " + std::to_string(end - begin) +
                                            " bytes (a text this long is not read again for a finer message)",
                                        nullptr);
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
            std::string_view keyText;
            if (!at('"') || !readString(keyText)) {
                return false;
            }
            // Taken before the value is read: a decoded key lives in the buffer the value reuses.
            std::string key;
            takeText(keyText, key);
            skipBlanks();
            if (!at(':')) {
                return false;
            }
            ++next;
            skipBlanks();
            const auto place = [&map, &key](auto&&... arguments) -> TSAny& {
                return emplace(map, std::move(key), std::forward<decltype(arguments)>(arguments)...);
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
                takeText(text, *std::any_cast<std::string>(&slot.mutableBox()));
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
                return readNumber(place);
        }
    }

    // At the opening quote. The characters between the quotes, decoded (into a buffer that the
    // next string reuses) when there are escapes. False for a control character, a malformed
    // escape or surrogate pair, bytes that are not UTF-8, or no closing quote.
    bool readString(std::string_view& text) {
        const char* const first = ++next;
        const char* run = first;
        bool escaped = false;
        for (;;) {
            next = skipPlainText(next);
            if (next == end) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*next);
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                if (!escaped) {
                    // Sized once for the whole string, which decodes to at most its text: grown
                    // by appending, a string whose last character is an escape would keep a
                    // buffer of twice its size.
                    decoded.clear();
                    decoded.reserve(static_cast<std::size_t>(escapedStringEnd(next) - first));
                    escaped = true;
                }
                decoded.append(run, next);
                // Escapes often come in runs.
                do {
                    ++next;
                    if (!readEscape()) {
                        return false;
                    }
                } while (at('\\'));
                run = next;
            } else if (c < 0x20 || !skipUtf8Character()) {
                return false;
            }
        }
        if (escaped) {
            decoded.append(run, next);
            text = decoded;
        } else {
            text = std::string_view(first, static_cast<std::size_t>(next - first));
        }
        ++next;
        return true;
    }

    // Where the string ends, from an escape within it (its closing quote, or end when there is
    // none). Whether the text between is valid is left to the decoding.
    const char* escapedStringEnd(const char* from) const {
        while (from != end && *from != '"') {
            if (*from == '\\') {
                from += from + 1 != end ? 2 : 1;
            } else {
                from = skipPlainText(from + 1);
            }
        }
        return from;
    }

    // Most runs (keys, method names, IDs) end within a few characters: those are looked at here one
    // by one, and only a longer run (Base64 content) goes on eight characters at a time.
    const char* skipPlainText(const char* from) const {
        const char* const shortEnd = end - from > shortRun ? from + shortRun : end;
        for (; from != shortEnd; ++from) {
            if (endsPlainText[static_cast<unsigned char>(*from)]) {
                return from;
            }
        }
        return JsonDocumentCost::skipPlainText(from, end);
    }
    static constexpr std::ptrdiff_t shortRun = 24;
    // A quote, a backslash, a control character or a byte past ASCII.
    static constexpr std::array<bool, 256> endsPlainText = [] {
        std::array<bool, 256> ends{};
        for (std::size_t c = 0; c < ends.size(); ++c) {
            ends[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
        }
        return ends;
    }();

    // What readString read, into a string (which starts empty): decoded text is handed over
    // rather than copied, other text copied into a buffer of its size (assigning would round a
    // string just past the inline 15 characters up to 30).
    void takeText(std::string_view text, std::string& into) {
        if (!text.empty() && text.data() == decoded.data()) {
            into.swap(decoded);
        } else if (text.size() <= into.capacity()) {
            into.assign(text);
        } else {
            into = std::string(text);
        }
    }

    // After the backslash.
    bool readEscape() {
        if (next == end) {
            return false;
        }
        switch (*next++) {
            case '"':
                decoded += '"';
                return true;
            case '\\':
                decoded += '\\';
                return true;
            case '/':
                decoded += '/';
                return true;
            case 'b':
                decoded += '\b';
                return true;
            case 'f':
                decoded += '\f';
                return true;
            case 'n':
                decoded += '\n';
                return true;
            case 'r':
                decoded += '\r';
                return true;
            case 't':
                decoded += '\t';
                return true;
            case 'u':
                return readCodePoint();
            default:
                return false;
        }
    }

    // After "\u": four hex digits, a surrogate pair as two escapes.
    bool readCodePoint() {
        std::uint32_t codePoint = 0;
        if (!readHex(codePoint)) {
            return false;
        }
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            return false;
        }
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end - next < 2 || next[0] != '\\' || next[1] != 'u') {
                return false;
            }
            next += 2;
            if (!readHex(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(codePoint);
        return true;
    }

    bool readHex(std::uint32_t& value) {
        if (end - next < 4) {
            return false;
        }
        const auto read = std::from_chars(next, next + 4, value, 16);
        if (read.ec != std::errc() || read.ptr != next + 4) {
            return false;
        }
        next += 4;
        return true;
    }

    void appendUtf8(std::uint32_t codePoint) {
        if (codePoint < 0x80) {
            decoded += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            decoded += static_cast<char>(0xC0 | codePoint >> 6);
            decoded += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            decoded += static_cast<char>(0xE0 | codePoint >> 12);
            decoded += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            decoded += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            decoded += static_cast<char>(0xF0 | codePoint >> 18);
            decoded += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
            decoded += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            decoded += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    // At a byte past ASCII: one well-formed UTF-8 character (no overlong form, surrogate or code
    // point past U+10FFFF), as the full parser takes them.
    bool skipUtf8Character() {
        const auto lead = static_cast<unsigned char>(*next);
        std::ptrdiff_t continuations = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - next <= continuations) {
            return false;
        }
        for (std::ptrdiff_t i = 1; i <= continuations; ++i) {
            const auto byte = static_cast<unsigned char>(next[i]);
            if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
                return false;
            }
        }
        next += continuations + 1;
        return true;
    }

    bool readWord(std::string_view word) {
        if (static_cast<std::size_t>(end - next) < word.size() || std::string_view(next, word.size()) != word) {
            return false;
        }
        next += word.size();
        return true;
    }

    static bool isDigit(const char* c, const char* end) { return c != end && *c >= '0' && *c <= '9'; }

    const char* skipDigits(const char* c) const {
        while (isDigit(c, end)) {
            ++c;
        }
        return c;
    }

    // As the full parser reads numbers: an integer that fits 64 bits (signed when negative) keeps
    // its value, any other number is the double nearest its text, then stored as the nearest
    // float. What follows is checked by the caller.
    template <typename Place>
    bool readNumber(const Place& place) {
        const char* const first = next;
        const bool negative = at('-');
        const char* const digits = negative ? next + 1 : next;
        const char* const digitsEnd = skipDigits(digits);
        const std::size_t count = static_cast<std::size_t>(digitsEnd - digits);
        if (count == 0 || (count > 1 && *digits == '0')) {
            return false;
        }
        next = digitsEnd;
        bool integer = true;
        if (at('.')) {
            if (!isDigit(next + 1, end)) {
                return false;
            }
            next = skipDigits(next + 1);
            integer = false;
        }
        if (at('e') || at('E')) {
            const char* exponent = next + 1;
            if (exponent != end && (*exponent == '+' || *exponent == '-')) {
                ++exponent;
            }
            if (!isDigit(exponent, end)) {
                return false;
            }
            next = skipDigits(exponent);
            integer = false;
        }
        std::uint64_t magnitude = 0;
        // No integer of more than 20 digits fits 64 bits.
        if (integer && count <= 20 && std::from_chars(digits, digitsEnd, magnitude).ec == std::errc()) {
            constexpr std::uint64_t smallestSigned = std::uint64_t{1} << 63;
            if (!negative) {
                emplaceUnsigned(magnitude, place);
                return true;
            }
            if (magnitude <= smallestSigned) {
                emplaceSigned(magnitude == smallestSigned ? INT64_MIN : -static_cast<std::int64_t>(magnitude), place);
                return true;
            }
        }
        double value = 0;
        if (!readDouble(first, next, value)) {
            return false;
        }
        place(static_cast<float>(value));
        return true;
    }

    // The double nearest the number's text (a JSON number), as strtod gives it: a magnitude
    // below the smallest double is zero; false for one beyond the largest.
    static bool readDouble(const char* first, const char* last, double& value) {
        const auto read = std::from_chars(first, last, value);
        if (read.ec == std::errc()) {
            return true;
        }
        // Out of range: below 1 it is an underflow, and the magnitude is below 1 when its first
        // significant digit stands after the point.
        const bool negative = *first == '-';
        const char* c = negative ? first + 1 : first;
        long long position = 0;
        for (; c != last && *c >= '0' && *c <= '9'; ++c) {
            if (*c != '0' || position > 0) {
                ++position;
            }
        }
        if (position == 0 && c != last && *c == '.') {
            for (++c; c != last && *c == '0'; ++c) {
                --position;
            }
        }
        while (c != last && *c != 'e' && *c != 'E') {
            ++c;
        }
        long long exponent = 0;
        if (c != last) {
            ++c;
            const bool exponentNegative = c != last && *c == '-';
            for (c += c != last && (*c == '+' || *c == '-') ? 1 : 0; c != last; ++c) {
                // Saturated: beyond this any magnitude is out of range anyway.
                exponent = std::min<long long>(exponent * 10 + (*c - '0'), 1LL << 40);
            }
            exponent = exponentNegative ? -exponent : exponent;
        }
        if (position + exponent > 0) {
            return false;
        }
        value = negative ? -0.0 : 0.0;
        return true;
    }

    // The element count of the array opening at next, for reserving its storage: growing would
    // allocate it again, and a record for every element. The arrays from the first one on are
    // counted in one pass, in the order they open; counts of text that turns out not to be valid
    // are only a poor guess.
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

    const char* const begin;
    const char* next;
    const char* end;
    const bool countsArrays;
    std::vector<std::size_t> arraySizes;
    std::size_t arraysOpened = 0;
    // The last string with escapes, decoded.
    std::string decoded;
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
            refuseNonObject();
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

void JsonConversion::refuseNonObject() {
    throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", nullptr);
}

TSAnyMap JsonConversion::parseMap(const std::string& text) {
    TSAnyMap map;
    parseMap(text, map);
    return map;
}

void JsonConversion::parseMap(std::string_view text, TSAnyMap& map) {
    JsonDocumentCost::refuseCostly(text);
    FastReader fast(text);
    if (fast.read(map)) {
        return;
    }
    // What the fast reading built goes before the full reading builds it again.
    map.entries->clear();
    refuseDeepNesting(text);
    if (text.size() > largestTextForFullParser) {
        fast.refuse();
    }
    MapReader reader;
    json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
    reader.finish();
    map.entries.swap(reader.map.entries); // TSAnyMap copies when moved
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

} // namespace tessaron
