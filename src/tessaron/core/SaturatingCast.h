#pragma once

#include <cmath>
#include <limits>

namespace tessaron {

// Truncates toward zero; NaN gives 0 and values beyond the target's range saturate, so no
// floating value leads to undefined behaviour.
template <typename Integer>
Integer truncateSaturating(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    if (truncated <= static_cast<double>(std::numeric_limits<Integer>::min())) {
        return std::numeric_limits<Integer>::min();
    }
    if (truncated >= static_cast<double>(std::numeric_limits<Integer>::max())) {
        return std::numeric_limits<Integer>::max();
    }
    return static_cast<Integer>(truncated);
}

} // namespace tessaron
