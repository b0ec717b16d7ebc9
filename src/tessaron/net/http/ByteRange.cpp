#include "tessaron/net/http/ByteRange.h"

#include <limits>
#include <optional>

namespace tessaron::http {
namespace {

// Digits after optional leading white space; none, or more than 64 bits, answer nothing.
std::optional<std::uint64_t> readDecimal(const std::string& text) {
    std::size_t position = text.find_first_not_of(" \t\n\v\f\r");
    if (position == std::string::npos || text[position] < '0' || text[position] > '9') {
        return std::nullopt;
    }
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        const auto digit = static_cast<std::uint64_t>(text[position] - '0');
        if (value > (largest - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

ByteRange validRange(std::uint64_t start, std::uint64_t end) {
    return ByteRange{start, end, true};
}

} // namespace

ByteRange parseRangeHeader(const std::string& headerValue, std::uint64_t fileSize) {
    static const std::string prefix = "bytes=";
    if (fileSize == 0 || headerValue.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    const std::string rangeSpec = headerValue.substr(prefix.size());
    const std::size_t dash = rangeSpec.find('-');
    if (dash == std::string::npos) {
        return {};
    }
    const std::string startText = rangeSpec.substr(0, dash);
    const std::string endText = rangeSpec.substr(dash + 1);

    if (startText.empty()) {
        const std::optional<std::uint64_t> suffix = readDecimal(endText);
        if (!suffix) {
            return {};
        }
        const std::uint64_t length = (*suffix == 0 || *suffix > fileSize) ? fileSize : *suffix;
        return validRange(fileSize - length, fileSize - 1);
    }
    const std::optional<std::uint64_t> start = readDecimal(startText);
    if (!start) {
        return {};
    }
    std::uint64_t end = fileSize - 1;
    if (!endText.empty()) {
        const std::optional<std::uint64_t> last = readDecimal(endText);
        if (!last) {
            return {};
        }
        end = *last;
    }
    if (*start >= fileSize) {
        return {};
    }
    if (end >= fileSize) {
        end = fileSize - 1;
    }
    return end >= *start ? validRange(*start, end) : ByteRange{};
}

} // namespace tessaron::http
