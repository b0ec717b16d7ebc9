/*
 * Reads typed action parameters out of a TSAnyMap into Result values. The public readers differ
 * only in the type and the kind word they hand to readParameter. readParameter looks the key up,
 * converts the value through readAs, and builds error text only when ErrorText says this thread
 * wants it.
 */
#include "tessaron/core/ActionParameters.h"

#include "tessaron/core/ErrorText.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace tessaron {

namespace {

// Without an exception: a refusal made again and again (a data connection's) allocates nothing.
template <typename T>
std::optional<T> readAs(const TSAny& value) {
    // A map is accepted only when one is stored as a map, read by peek rather than by conversion;
    // the caller gets a copy of it.
    if constexpr (std::is_same_v<T, TSAnyMap>) {
        if (const TSAnyMap* map = value.peek<TSAnyMap>()) {
            return *map;
        }
        return std::nullopt;
    } else {
        // Every other type goes through TSAny's conversion rules, which answer nullopt on a
        // refusal instead of throwing.
        return TSAny::tryConvert<T>(value);
    }
}

template <typename T>
Result<T> readParameter(const TSAnyMap& params, const std::string& key, const std::string& action,
                        const char* kind) {
    const TSAny* value = params.find(key);
    // A missing key gets missingParameterMessage's text, which is itself empty when this thread
    // wants no text.
    if (value == nullptr) {
        return Result<T>(Error(missingParameterMessage(key, action)));
    }
    if (std::optional<T> read = readAs<T>(*value)) {
        return Result<T>(std::move(*read));
    }
    // With no text wanted, the error carries an empty message, so the string concatenation below
    // never runs and allocates nothing.
    if (!ErrorText::isWanted()) {
        return Result<T>(Error(std::string()));
    }
    // For example, key "url", action "open" and kind "text" give "Parameter 'url' of open action
    // must be text."
    return Result<T>(Error("Parameter '" + key + "' of " + action + " action must be " + kind + "."));
}

} // namespace

std::string missingParameterMessage(const std::string& key, const std::string& action) {
    if (!ErrorText::isWanted()) {
        return {};
    }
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
