#pragma once

#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <string>
#include <vector>

namespace tessaron::test {

// The keys of a map, in its (ascending) order.
std::vector<std::string> keysOf(const TSAnyMap& map);

// The map a value holds; throws like TSAny::convert<TSAnyMap> for any other value.
TSAnyMap mapOf(const TSAny& value);

// The failure's message, or "<success>", so an expectation shows what came back either way.
template <typename T>
std::string errorOf(const Result<T>& result) {
    return result.isError() ? result.error().message : "<success>";
}

} // namespace tessaron::test
