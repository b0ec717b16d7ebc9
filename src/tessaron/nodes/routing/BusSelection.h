#pragma once

#include "tessaron/core/TSAnyMap.h"

#include <atomic>
#include <cstdint>

// Descriptions shared by the nodes that pick one bus out of several.
namespace tessaron::nodes {

// A selection property over `count` buses: "type" "int", the description, a getter answering the
// index and a setter that converts the value to unsigned int and stores it when below count, or
// fails with "SelectedBus cannot be bigger than or equal than number of input buses.". The
// selection must outlive the description.
TSAnyMap busSelectionProperty(const char* description, std::atomic<std::uint32_t>& selection, std::uint32_t count);

// A bus-count configuration entry: "type" "int", name, description, "default" 2, "min" 2, "max" 64.
TSAnyMap busCountConfiguration(const char* name, const char* description);

} // namespace tessaron::nodes
