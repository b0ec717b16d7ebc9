#include "tessaron/core/FiniteNumber.h"

#include <any>
#include <cmath>
#include <type_traits>

namespace tessaron {

namespace {

template <typename T>
std::optional<T> readFinite(const TSAny& value) {
    try {
        // Read as a double first: integer reads turn NaN into 0 and infinities into the limits.
        if (!std::isfinite(TSAny::convert<double>(value))) {
            return std::nullopt;
        }
        const T number = TSAny::convert<T>(value);
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(number)) {
                return std::nullopt;
            }
        }
        return number;
    } catch (const std::bad_any_cast&) {
        return std::nullopt;
    }
}

} // namespace

template <> std::optional<float> finiteNumber<float>(const TSAny& value) { return readFinite<float>(value); }
template <> std::optional<double> finiteNumber<double>(const TSAny& value) { return readFinite<double>(value); }
template <> std::optional<int> finiteNumber<int>(const TSAny& value) { return readFinite<int>(value); }
template <> std::optional<unsigned int> finiteNumber<unsigned int>(const TSAny& value) {
    return readFinite<unsigned int>(value);
}

std::string notFiniteNumberMessage(const std::string& key) {
    return "Value for key '" + key + "' must be a finite number.";
}

} // namespace tessaron
