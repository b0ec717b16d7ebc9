/*
 * Parses a Range header value into one inclusive byte range of a file, a whole-file answer, or an
 * unsatisfiable one. parseRangeHeader checks the unit in any letter case, splits the rest at
 * commas and trims each item. It hands each item to readSpec, which reads the numbers with
 * readDecimal and clips them to the file. The first satisfiable item wins, but every item must
 * still read: one unreadable item turns the whole header into a request for the whole file.
 */
#include "tessaron/net/http/ByteRange.h"

#include <limits>
#include <optional>
#include <string_view>

namespace tessaron::http {
namespace {

// One or more digits and nothing else; a value past 64 bits saturates (it lies past any file).
std::optional<std::uint64_t> readDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test compares before it multiplies, so nothing wraps. Once value would pass the
        // maximum it pins to it and stays pinned for later digits, so "99999999999999999999" reads
        // as 2^64-1.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // find_last_not_of cannot fail here, because first found a non-blank byte. An all-blank item
    // comes back empty and is skipped as an empty list element.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool startsWithBytesUnit(std::string_view value) {
    constexpr std::string_view unit = "bytes=";
    if (value.size() < unit.size()) {
        return false;
    }
    for (std::size_t i = 0; i < unit.size(); ++i) {
        const char c = value[i];
        // Only the header's byte is lowered, since unit is already lower case, so "Bytes=" and
        // "BYTES=" both match.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != unit[i]) {
            return false;
        }
    }
    return true;
}

// One range of the set: nullopt when unreadable, else whether and what it selects.
struct Spec {
    bool satisfiable = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // A suffix above 0 of an empty file, which has no part to name.
    bool wholeOfEmpty = false;
};

std::optional<Spec> readSpec(std::string_view text, std::uint64_t fileSize) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view firstText = text.substr(0, dash);
    const std::string_view lastText = text.substr(dash + 1);
    if (firstText.empty()) {
        const std::optional<std::uint64_t> suffix = readDecimal(lastText);
        if (!suffix) {
            return std::nullopt;
        }
        // A zero suffix selects nothing. A nonzero suffix against an empty file, such as "-5" of 0
        // bytes, is flagged instead, and the caller then serves the file whole.
        if (*suffix == 0 || fileSize == 0) {
            return Spec{false, 0, 0, *suffix != 0};
        }
        const std::uint64_t length = *suffix > fileSize ? fileSize : *suffix;
        // For "-500" of 1000 bytes this gives 500 to 999; "-2000" is cut to 1000 and gives 0 to
        // 999.
        return Spec{true, fileSize - length, fileSize - 1, false};
    }
    const std::optional<std::uint64_t> first = readDecimal(firstText);
    if (!first) {
        return std::nullopt;
    }
    // An open end, as in "500-", stands for the largest value and is then cut to the last byte.
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!lastText.empty()) {
        const std::optional<std::uint64_t> read = readDecimal(lastText);
        if (!read || *read < *first) {
            return std::nullopt;
        }
        last = *read;
    }
    if (*first >= fileSize) {
        // A start at or past the end, such as "1000-" of 1000 bytes, reads but selects nothing.
        return Spec{};
    }
    return Spec{true, *first, last >= fileSize ? fileSize - 1 : last, false};
}

} // namespace

ByteRange parseRangeHeader(const std::string& headerValue, std::uint64_t fileSize) {
    const std::string_view value = headerValue;
    if (!startsWithBytesUnit(value)) {
        return {};
    }
    std::optional<Spec> chosen;
    bool emptyFileSuffix = false;
    std::string_view rest = value.substr(6);
    bool any = false;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        // The list rule lets empty elements be, as long as one is not.
        if (!item.empty()) {
            const std::optional<Spec> spec = readSpec(item, fileSize);
            if (!spec) {
                return {};
            }
            any = true;
            emptyFileSuffix = emptyFileSuffix || spec->wholeOfEmpty;
            // Later satisfiable ranges are still parsed but dropped, since the result holds one
            // part.
            if (spec->satisfiable && !chosen) {
                chosen = spec;
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    // A set with no non-empty item ("bytes=,"), or with a suffix against an empty file, falls back
    // to the whole file.
    if (!any || emptyFileSuffix) {
        return {};
    }
    if (!chosen) {
        return ByteRange{ByteRange::Outcome::Unsatisfiable, 0, 0};
    }
    return ByteRange{ByteRange::Outcome::Part, chosen->start, chosen->end};
}

} // namespace tessaron::http
