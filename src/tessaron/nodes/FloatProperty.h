#pragma once

#include "tessaron/core/TessaronObject.h"

#include <functional>
#include <string>

namespace tessaron {

// What a float property's description states about its values. Descriptive only: setters store
// values unchecked.
struct FloatPropertyRange {
    float min;
    float max;
    float defaultValue;
};

// Registers a float property ("type" "float") whose getter answers get() and whose setter hands
// set() the value as a finite float; a value that is no finite number is refused with an error
// naming the property, and set() is not called.
void registerFloatProperty(TessaronObject& object, const std::string& name, const std::string& text,
                           FloatPropertyRange range, std::function<float()> get, std::function<void(float)> set);

} // namespace tessaron
