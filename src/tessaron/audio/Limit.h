#pragma once

#include "tessaron/core/Precondition.h"

namespace tessaron {

// lowerLimit when value < lowerLimit, upperLimit when value > upperLimit, else value (so a NaN
// passes through). Limits in the wrong order are refused: the value comes back unchanged.
// Inline: it sits in per-sample loops, where constant limits fold the check away.
template <typename T>
inline T limit(T lowerLimit, T upperLimit, T value) {
    TESSARON_PRECONDITION(lowerLimit <= upperLimit, value);
    return value < lowerLimit ? lowerLimit : (value > upperLimit ? upperLimit : value);
}

} // namespace tessaron
