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

std::string errorOf(const Result<TSAny>& result) { return result.isError() ? result.error().message : "<success>"; }

std::string errorOf(const Result<void>& result) { return result.isError() ? result.error().message : "<success>"; }

} // namespace tessaron::test
