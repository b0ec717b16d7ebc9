/*
 * Small helpers that list TSAnyMap keys and unwrap TSAny values for test expectations.
 */
#include "support/ValueInspection.h"

namespace tessaron::test {

std::vector<std::string> keysOf(const TSAnyMap& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

TSAnyMap mapOf(const TSAny& value) { return TSAny::convert<TSAnyMap>(value); }

} // namespace tessaron::test
