/*
 * Splits off the fractional part of a float and tests its size against float epsilon.
 */
#include "tessaron/audio/Fractions.h"

#include <cmath>
#include <limits>

namespace tessaron {

float fractionalPart(float x) { return x - std::trunc(x); }

bool hasFractionalPart(float x) { return std::fabs(fractionalPart(x)) > std::numeric_limits<float>::epsilon(); }

} // namespace tessaron
