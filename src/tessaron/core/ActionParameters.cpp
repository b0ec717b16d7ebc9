#include "tessaron/core/ActionParameters.h"

#include <exception>

namespace tessaron {

namespace {

template <typename T>
Result<T> readParameter(const TSAnyMap& params, const std::string& key, const std::string& action,
                        const char* kind) {
    const TSAny* value = params.find(key);
    if (value == nullptr) {
        return Result<T>(Error(missingParameterMessage(key, action)));
    }
    try {
        return Result<T>(TSAny::convert<T>(*value));
    } catch (const std::exception&) {
        return Result<T>(Error("Parameter '" + key + "' of " + action + " action must be " + kind + "."));
    }
}

} // namespace

std::string missingParameterMessage(const std::string& key, const std::string& action) {
    return "Missing '" + key + "' parameter in " + action + " action.";
}

Result<std::string> textParameter(const TSAnyMap& params, const std::string& key, const std::string& action) {
    return readParameter<std::string>(params, key, action, "text");
}

Result<bool> boolParameter(const TSAnyMap& params, const std::string& key, const std::string& action) {
    return readParameter<bool>(params, key, action, "a boolean");
}

Result<TSAnyMap> mapParameter(const TSAnyMap& params, const std::string& key, const std::string& action) {
    return readParameter<TSAnyMap>(params, key, action, "a map");
}

} // namespace tessaron
