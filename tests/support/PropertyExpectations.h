#pragma once

#include "tessaron/core/TessaronObject.h"

#include <vector>

namespace tessaron::test {

// A float property as an object answers it and as its description declares it.
struct FloatPropertyRow {
    const char* name;
    float value;     // what getValue answers
    float declared;  // the description's "default"
    float max;       // the description's "max"
};

// Expects every row of the object's float properties, each failure naming its property.
void expectFloatProperties(TessaronObject& object, const std::vector<FloatPropertyRow>& rows);

} // namespace tessaron::test
