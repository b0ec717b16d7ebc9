#pragma once

#include "tessaron/core/NodeTypeInfo.h"

#include <string>
#include <vector>

namespace tessaron::test {

// The records the built-in node factory must list, in catalogue order, written out from the
// catalogue's table (not taken from the node classes).
std::vector<NodeTypeInfo> builtInNodeRecords();

// The engine types the built-in engine factory lists, in order.
std::vector<std::string> builtInEngineTypes();

} // namespace tessaron::test
