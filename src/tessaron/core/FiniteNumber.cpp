#include "tessaron/core/FiniteNumber.h"

#include "tessaron/core/ErrorText.h"

#include <cmath>
#include <type_traits>

namespace tessaron {

namespace {

// Without an exception: a refusal made again and again (a data connection's) allocates nothing.
template <typename T>
std::optional<T> readFinite(const TSAny& value) {
    // Read as a double first: integer reads turn NaN into 0 and infinities into the limits.
    const std::optional<double> asDouble = TSAny::tryConvert<double>(value);
    if (!asDouble || !std::isfinite(*asDouble)) {
        return std::nullopt;
    }
    const std::optional<T> number = TSAny::tryConvert<T>(value);
    if constexpr (std::is_floating_point_v<T>) {
        if (number && !std::isfinite(*number)) {
            return std::nullopt;
        }
    }
    return number;
}

} // namespace

template <> std::optional<float> finiteNumber<float>(const TSAny& value) { return readFinite<float>(value); }
template <> std::optional<double> finiteNumber<double>(const TSAny& value) { return readFinite<double>(value); }
template <> std::optional<int> finiteNumber<int>(const TSAny& value) { return readFinite<int>(value); }
template <> std::optional<unsigned int> finiteNumber<unsigned int>(const TSAny& value) {
    return readFinite<unsigned int>(value);
}

std::string notFiniteNumberMessage(const std::string& key) {
    if (!ErrorText::isWanted()) {
        return {};
    }
    return "Value for key '" + key + "' must be a finite number.";
}

} // namespace tessaron
