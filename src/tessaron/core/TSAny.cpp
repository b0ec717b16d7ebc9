/*
 * Builds TSAny values, each a std::any box plus a kind tag and, for kind 9 only, a float pointer
 * kept outside the box, and implements the conversion rules that convert, tryConvert and the anyTo
 * readers share. Each rule lives in one helper in the anonymous namespace. That helper unwraps a
 * nested TSAny, tries held types in a fixed order, falls back to text, and returns nothing on
 * refusal. The throwing entry points only add orRefuse on top, so throwing and non-throwing reads
 * agree. Integers are read from text by a small decimal reader, floating values by strtod in the C
 * locale.
 */
#include "tessaron/core/TSAny.h"

#include "tessaron/core/SaturatingCast.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string_view>
#include <utility>

namespace tessaron {

const char* BadAnyCast::what() const noexcept { return "Bad any_cast"; }

namespace {

// Marked noreturn so exactly, toList and orRefuse compile without a value after their last call to
// it.
[[noreturn]] void refuse() { throw BadAnyCast(); }

// The text held in a bare box, all of it (embedded NUL bytes included, so "a\0b" never reads as
// "a"); nothing when the box holds no text. A null const char* reads as the empty text. The
// characters are always followed by a NUL, so the number readers may scan data() to the first
// character that is not part of the number.
std::optional<std::string_view> textIn(const std::any& box) {
    if (const auto* text = std::any_cast<std::string>(&box)) {
        return std::string_view(*text);
    }
    if (const auto* text = std::any_cast<const char*>(&box)) {
        return std::string_view(*text != nullptr ? *text : "");
    }
    return std::nullopt;
}

// The six characters isspace accepts in the C locale, tested without consulting the host's locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct DecimalText {
    bool negative = false;
    // Stops growing past 2^40: by then the value is out of every 32-bit range anyway.
    std::uint64_t magnitude = 0;
};

// Leading blanks, an optional sign, then decimal digits up to the first other character.
std::optional<DecimalText> readDecimal(const char* text) {
    while (isBlank(*text)) {
        ++text;
    }
    DecimalText result;
    if (*text == '+' || *text == '-') {
        result.negative = *text == '-';
        ++text;
    }
    // At least one digit is required: "", "+", "-" and "-x" all give nothing.
    if (*text < '0' || *text > '9') {
        return std::nullopt;
    }
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    // Digits after the cap are still consumed but ignored, so the magnitude stays below 2^44 and
    // is merely known to exceed 2^40. Any other character ends the number, so "12abc" reads as 12.
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (result.magnitude < cap) {
            result.magnitude = result.magnitude * 10 + static_cast<std::uint64_t>(*text - '0');
        }
    }
    return result;
}

std::optional<int> textToInt(const char* text) {
    const auto decimal = readDecimal(text);
    if (!decimal) {
        return std::nullopt;
    }
    if (decimal->negative) {
        // 2^31 itself is accepted so that "-2147483648" gives INT_MIN through 64-bit negation;
        // "-2147483649" is refused, and "-0" gives 0.
        if (decimal->magnitude > std::uint64_t{1} << 31) {
            return std::nullopt;
        }
        return static_cast<int>(-static_cast<std::int64_t>(decimal->magnitude));
    }
    if (decimal->magnitude > static_cast<std::uint64_t>(INT_MAX)) {
        return std::nullopt;
    }
    return static_cast<int>(decimal->magnitude);
}

// The magnitude is limited to 32 bits explicitly (strtoul would allow 64 here); a minus sign
// negates modulo 2^32, so "-1" reads as 4294967295.
std::optional<unsigned int> textToUInt(const char* text) {
    const auto decimal = readDecimal(text);
    // 4294967295 is the largest accepted magnitude; "4294967296" is refused.
    if (!decimal || decimal->magnitude > UINT_MAX) {
        return std::nullopt;
    }
    const auto magnitude = static_cast<unsigned int>(decimal->magnitude);
    return decimal->negative ? 0u - magnitude : magnitude;
}

// Floating text is read in the C locale whatever locale the host has set, so "1.5" always
// means one and a half.
locale_t cLocale() {
    // Created once, on first use, and never freed; if newlocale fails, the callers fall back to
    // plain strtof and strtod, which follow the global locale.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

template <typename Floating>
std::optional<Floating> textToFloating(const char* text) {
    char* end = nullptr;
    // errno is cleared so that ERANGE can only come from this call, and restored afterwards so the
    // caller's errno is unchanged.
    const int savedErrno = errno;
    errno = 0;
    Floating value;
    const locale_t locale = cLocale();
    if constexpr (std::is_same_v<Floating, float>) {
        value = locale != nullptr ? strtof_l(text, &end, locale) : std::strtof(text, &end);
    } else {
        value = locale != nullptr ? strtod_l(text, &end, locale) : std::strtod(text, &end);
    }
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    // No characters consumed means no number, and a result flagged with ERANGE is refused rather
    // than returned. Trailing text is ignored, so "1.5x" gives 1.5. The usual forms strtod
    // accepts, such as "inf" and "nan", are read too.
    if (end == text || outOfRange) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> toInt(const std::any& box) {
    // Recursion unwraps a TSAny held inside a box to any depth.
    if (const auto* inner = std::any_cast<TSAny>(&box)) {
        return toInt(inner->box());
    }
    if (const auto* value = std::any_cast<int>(&box)) {
        return *value;
    }
    if (const auto* value = std::any_cast<unsigned int>(&box)) {
        // Values above INT_MAX wrap: 4294967295 becomes -1.
        return static_cast<int>(*value);
    }
    if (const auto* value = std::any_cast<float>(&box)) {
        // Truncated toward zero and saturated: 3.9 gives 3, -3.9 gives -3, 1e20 gives INT_MAX and
        // NaN gives 0.
        return truncateSaturating<int>(*value);
    }
    if (const auto* value = std::any_cast<double>(&box)) {
        return truncateSaturating<int>(*value);
    }
    if (const auto text = textIn(box)) {
        return textToInt(text->data());
    }
    return std::nullopt;
}

std::optional<unsigned int> toUInt(const std::any& box) {
    if (const auto* inner = std::any_cast<TSAny>(&box)) {
        return toUInt(inner->box());
    }
    if (const auto* value = std::any_cast<unsigned int>(&box)) {
        return *value;
    }
    if (const auto* value = std::any_cast<int>(&box)) {
        // Negative ints wrap: -1 becomes 4294967295.
        return static_cast<unsigned int>(*value);
    }
    if (const auto* value = std::any_cast<float>(&box)) {
        // Negative floating values saturate to 0, so -2.5 gives 0.
        return truncateSaturating<unsigned int>(*value);
    }
    if (const auto* value = std::any_cast<double>(&box)) {
        return truncateSaturating<unsigned int>(*value);
    }
    if (const auto text = textIn(box)) {
        return textToUInt(text->data());
    }
    return std::nullopt;
}

template <typename Floating>
std::optional<Floating> toFloating(const std::any& box) {
    if (const auto* inner = std::any_cast<TSAny>(&box)) {
        return toFloating<Floating>(inner->box());
    }
    if (const auto* value = std::any_cast<float>(&box)) {
        return static_cast<Floating>(*value);
    }
    if (const auto* value = std::any_cast<double>(&box)) {
        return static_cast<Floating>(*value);
    }
    if (const auto* value = std::any_cast<int>(&box)) {
        // When Floating is float, large integers become the nearest float under the default
        // rounding: 16777217 gives 16777216.
        return static_cast<Floating>(*value);
    }
    if (const auto* value = std::any_cast<unsigned int>(&box)) {
        return static_cast<Floating>(*value);
    }
    if (const auto text = textIn(box)) {
        return textToFloating<Floating>(text->data());
    }
    return std::nullopt;
}

std::optional<bool> toBool(const std::any& box) {
    if (const auto* inner = std::any_cast<TSAny>(&box)) {
        return toBool(inner->box());
    }
    if (const auto* value = std::any_cast<bool>(&box)) {
        return *value;
    }
    // Any number counts, truncated first: 0.5 truncates to 0 and gives false, and the text "7"
    // gives true. Text such as "true" fails the number reading and falls through to the words
    // below.
    if (const auto number = toInt(box)) {
        return *number != 0;
    }
    if (const auto text = textIn(box)) {
        // Only these two exact lowercase words are accepted: "TRUE" and "yes" are refused.
        if (*text == "true") {
            return true;
        }
        if (*text == "false") {
            return false;
        }
    }
    return std::nullopt;
}

// Fixed notation with six digits after the point, independent of the locale.
std::string fixedSix(double value) {
    // The largest double has 309 integral digits; with sign, point and six decimals 317 fit.
    std::array<char, 320> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 6);
    // to_chars writes no terminating NUL, so the text ends at written.ptr; 1.5 becomes "1.500000",
    // and a float is widened to double first.
    return std::string(buffer.data(), written.ptr);
}

std::optional<std::string> toText(const std::any& box) {
    if (const auto* inner = std::any_cast<TSAny>(&box)) {
        return toText(inner->box());
    }
    // Text is checked first and returned unchanged, so the text "007" stays "007" rather than
    // being read as a number.
    if (const auto text = textIn(box)) {
        return std::string(*text);
    }
    if (const auto* value = std::any_cast<bool>(&box)) {
        return std::string(*value ? "true" : "false");
    }
    if (const auto* value = std::any_cast<int>(&box)) {
        return std::to_string(*value);
    }
    if (const auto* value = std::any_cast<unsigned int>(&box)) {
        return std::to_string(*value);
    }
    if (const auto* value = std::any_cast<float>(&box)) {
        return fixedSix(*value);
    }
    if (const auto* value = std::any_cast<double>(&box)) {
        return fixedSix(*value);
    }
    return std::nullopt;
}

template <typename T>
T exactly(const TSAny& value) {
    // No conversion at all: the held type must match T exactly, so an int never reads as long.
    if (const auto* held = value.peek<T>()) {
        return *held;
    }
    refuse();
}

// A box holding the list itself, or a sequence of std::any or of TSAny whose elements each hold
// the element type.
template <typename Element>
std::vector<Element> toList(const std::any& box) {
    if (const auto* inner = std::any_cast<TSAny>(&box)) {
        return toList<Element>(inner->box());
    }
    if (const auto* list = std::any_cast<std::vector<Element>>(&box)) {
        return *list;
    }
    std::vector<Element> result;
    if (const auto* boxes = std::any_cast<std::vector<std::any>>(&box)) {
        result.reserve(boxes->size());
        for (const std::any& element : *boxes) {
            const auto* held = std::any_cast<Element>(&element);
            // One element of the wrong type refuses the whole list; no partial result is returned.
            if (held == nullptr) {
                refuse();
            }
            result.push_back(*held);
        }
        return result;
    }
    if (const auto* values = std::any_cast<std::vector<TSAny>>(&box)) {
        result.reserve(values->size());
        for (const TSAny& element : *values) {
            if constexpr (std::is_same_v<Element, TSAny>) {
                // When TSAny elements are asked for, each element is copied as it stands, whatever
                // it holds.
                result.push_back(element);
            } else {
                const auto* held = element.peek<Element>();
                if (held == nullptr) {
                    refuse();
                }
                result.push_back(*held);
            }
        }
        return result;
    }
    refuse();
}

template <typename T>
T orRefuse(std::optional<T> value) {
    // Moved out so a long string or list is not copied a second time.
    if (!value) {
        refuse();
    }
    return std::move(*value);
}

} // namespace

// Kind 0 keeps a monostate in the box, so box() and peek<std::monostate>() see a value rather than
// an empty std::any.
TSAny::TSAny() : record{std::any(std::monostate{}), nullptr, TSAnyType::None} {}
TSAny::TSAny(std::monostate) : TSAny() {}
TSAny::TSAny(bool value) : record{std::any(value), nullptr, TSAnyType::Bool} {}
// All four integer types get kind 2 and stay in the box as the type given, so peek must ask for
// the exact type.
TSAny::TSAny(int value) : record{std::any(value), nullptr, TSAnyType::Int} {}
TSAny::TSAny(long long value) : record{std::any(value), nullptr, TSAnyType::Int} {}
TSAny::TSAny(unsigned int value) : record{std::any(value), nullptr, TSAnyType::Int} {}
TSAny::TSAny(unsigned long long value) : record{std::any(value), nullptr, TSAnyType::Int} {}
TSAny::TSAny(long value) : TSAny(static_cast<long long>(value)) {}
TSAny::TSAny(unsigned long value) : TSAny(static_cast<unsigned long long>(value)) {}
TSAny::TSAny(float value) : record{std::any(value), nullptr, TSAnyType::Float} {}
TSAny::TSAny(double value) : record{std::any(value), nullptr, TSAnyType::Double} {}
// This constructor stores a std::string copy of the characters, never the pointer.
TSAny::TSAny(const char* text)
    : record{std::any(std::string(text != nullptr ? text : "")), nullptr, TSAnyType::String} {}
TSAny::TSAny(const std::string& text) : record{std::any(text), nullptr, TSAnyType::String} {}
TSAny::TSAny(std::string&& text) : record{std::any(std::move(text)), nullptr, TSAnyType::String} {}
TSAny::TSAny(const TSAnyMap& map) : record{std::any(map), nullptr, TSAnyType::Map} {}
TSAny::TSAny(TSAnyMap&& map)
    : record{std::any(std::in_place_type<TSAnyMap>), nullptr, TSAnyType::Map} {
    // The entries change hands; each map keeps storage of its own.
    std::any_cast<TSAnyMap>(&record.box)->entries.swap(map.entries);
}
TSAny::TSAny(std::initializer_list<MapEntry> entries)
    : record{std::any(std::in_place_type<TSAnyMap>, entries), nullptr, TSAnyType::Map} {}
TSAny::TSAny(const TSAnyVector& vector) : record{std::any(vector), nullptr, TSAnyType::Vector} {}
TSAny::TSAny(std::initializer_list<TSAny> elements)
    : record{std::any(std::in_place_type<TSAnyVector>, elements), nullptr, TSAnyType::Vector} {}
// Kind 8 alone does not tell the five shapes apart; the std::function type in the box does, found
// with peek.
TSAny::TSAny(ResultGetter getter) : record{std::any(std::move(getter)), nullptr, TSAnyType::Function} {}
TSAny::TSAny(Getter getter) : record{std::any(std::move(getter)), nullptr, TSAnyType::Function} {}
TSAny::TSAny(ResultSetter setter) : record{std::any(std::move(setter)), nullptr, TSAnyType::Function} {}
TSAny::TSAny(Setter setter) : record{std::any(std::move(setter)), nullptr, TSAnyType::Function} {}
TSAny::TSAny(ActionHandler handler)
    : record{std::any(std::move(handler)), nullptr, TSAnyType::Function} {}
// The pointer stays outside the box, so peek and convert never see it; only toPtr returns it.
TSAny::TSAny(float* pointer) : record{std::any(std::monostate{}), pointer, TSAnyType::Pointer} {}

// Copying the record copies the std::any, which copies the held text, container or callable.
TSAny::TSAny(const TSAny& other) : record(other.record) {}

TSAny& TSAny::operator=(const TSAny& other) {
    if (this != &other) {
        // Copy first: other may live inside this value's own map or vector.
        Record copy(other.record);
        record = std::move(copy);
    }
    return *this;
}

TSAny::~TSAny() = default;

void TSAny::setScalar(bool value) noexcept {
    record.box = value;
    // Cleared so a former kind-9 value leaves no pointer for toPtr to return.
    record.pointer = nullptr;
    record.kind = TSAnyType::Bool;
}

void TSAny::setScalar(int value) noexcept {
    record.box = value;
    record.pointer = nullptr;
    record.kind = TSAnyType::Int;
}

void TSAny::setScalar(unsigned int value) noexcept {
    record.box = value;
    record.pointer = nullptr;
    record.kind = TSAnyType::Int;
}

void TSAny::setScalar(float value) noexcept {
    record.box = value;
    record.pointer = nullptr;
    record.kind = TSAnyType::Float;
}

bool TSAny::assignScalar(const TSAny& other) noexcept {
    const TSAnyType kind = other.record.kind;
    if (kind != TSAnyType::None && kind != TSAnyType::Bool && kind != TSAnyType::Int && kind != TSAnyType::Float &&
        kind != TSAnyType::Double) {
        return false;
    }
    // Self-assignment is skipped; it still reports true.
    if (this != &other) {
        // For kind 2 the box may hold any of the four integer types; it is copied as held.
        record.box = other.record.box;
        record.pointer = nullptr;
        record.kind = kind;
    }
    return true;
}

TSAnyType TSAny::type() const noexcept { return record.kind; }

std::any TSAny::toAny() const { return record.box; }

// Every constructor and setter other than the float* one stores a null pointer, so this is null
// outside kind 9.
void* TSAny::toPtr() const noexcept { return record.pointer; }

const std::any& TSAny::box() const noexcept { return record.box; }

std::any& TSAny::mutableBox() noexcept { return record.box; }

// The throwing readers run the same helpers as tryConvert and add only the exception, so both
// accept the same values.
bool TSAny::anyToBool(const std::any& box) { return orRefuse(toBool(box)); }

int TSAny::anyToInt(const std::any& box) { return orRefuse(toInt(box)); }

unsigned int TSAny::anyToUInt(const std::any& box) { return orRefuse(toUInt(box)); }

float TSAny::anyToFloat(const std::any& box) { return orRefuse(toFloating<float>(box)); }

double TSAny::anyToDouble(const std::any& box) { return orRefuse(toFloating<double>(box)); }

std::string TSAny::anyToString(const std::any& box) { return orRefuse(toText(box)); }

// A list reader refuses through toList, with the same all-or-nothing rule per element.
std::vector<std::map<std::string, std::any>> TSAny::anyToPlainMapList(const std::any& box) {
    return toList<std::map<std::string, std::any>>(box);
}

std::vector<TSAny> TSAny::anyToValueList(const std::any& box) { return toList<TSAny>(box); }

std::vector<TSAnyMap> TSAny::anyToMapList(const std::any& box) { return toList<TSAnyMap>(box); }

// Each goes through the box, so a TSAny nested inside the value is unwrapped as well.
template <> bool TSAny::convert<bool>(const TSAny& value) { return anyToBool(value.box()); }
template <> int TSAny::convert<int>(const TSAny& value) { return anyToInt(value.box()); }
template <> unsigned int TSAny::convert<unsigned int>(const TSAny& value) { return anyToUInt(value.box()); }
template <> float TSAny::convert<float>(const TSAny& value) { return anyToFloat(value.box()); }
template <> double TSAny::convert<double>(const TSAny& value) { return anyToDouble(value.box()); }
template <> std::string TSAny::convert<std::string>(const TSAny& value) { return anyToString(value.box()); }
// No exception on refusal; successful reads of text still build a std::string.
template <> std::optional<bool> TSAny::tryConvert<bool>(const TSAny& value) { return toBool(value.box()); }
template <> std::optional<int> TSAny::tryConvert<int>(const TSAny& value) { return toInt(value.box()); }
template <> std::optional<unsigned int> TSAny::tryConvert<unsigned int>(const TSAny& value) {
    return toUInt(value.box());
}
template <> std::optional<float> TSAny::tryConvert<float>(const TSAny& value) {
    return toFloating<float>(value.box());
}
template <> std::optional<double> TSAny::tryConvert<double>(const TSAny& value) {
    return toFloating<double>(value.box());
}
template <> std::optional<std::string> TSAny::tryConvert<std::string>(const TSAny& value) {
    return toText(value.box());
}

// Only the exact held type: no constructor stores long, unsigned long or the pointer types, so
// these refuse every value (the raw pointer of kind 9 is read with toPtr, never here).
template <> long TSAny::convert<long>(const TSAny& value) { return exactly<long>(value); }
template <> unsigned long TSAny::convert<unsigned long>(const TSAny& value) { return exactly<unsigned long>(value); }
template <> long long TSAny::convert<long long>(const TSAny& value) { return exactly<long long>(value); }
template <> unsigned long long TSAny::convert<unsigned long long>(const TSAny& value) {
    return exactly<unsigned long long>(value);
}
template <> char* TSAny::convert<char*>(const TSAny& value) { return exactly<char*>(value); }
template <> const char* TSAny::convert<const char*>(const TSAny& value) { return exactly<const char*>(value); }
template <> float* TSAny::convert<float*>(const TSAny& value) { return exactly<float*>(value); }
// A value built from a map holds a TSAnyMap, so this returns a copy of it; every other kind is
// refused.
template <> TSAnyMap TSAny::convert<TSAnyMap>(const TSAny& value) { return exactly<TSAnyMap>(value); }
template <> TSAnyVector TSAny::convert<TSAnyVector>(const TSAny& value) { return exactly<TSAnyVector>(value); }

} // namespace tessaron
