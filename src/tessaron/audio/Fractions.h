#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// x - trunc(x); keeps the sign of x (-1.25 gives -0.25).
TESSARON_API float fractionalPart(float x);
// |fractionalPart(x)| above the float machine epsilon (2^-23).
TESSARON_API bool hasFractionalPart(float x);

} // namespace tessaron
