#pragma once

#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <optional>
#include <stdexcept>
#include <string>

// Reads of numbers that arrive from outside: property values and configuration entries. A NaN
// or an infinity stored in a parameter reaches every later block, so both are refused, as is a
// value that is no number. Text is read by TSAny's rules, so "nan" and "inf" are refused like
// the numbers they spell; where a float is read, a double beyond the float range (an infinity
// once converted) is refused too. Finite values are answered as given, whatever range a
// description declares.
namespace tessaron {

// The value as T (float, double, int or unsigned int, by TSAny::convert<T>) when it is a finite
// number; nothing otherwise, without an exception thrown inside.
template <typename T>
std::optional<T> finiteNumber(const TSAny& value) = delete;

template <> TESSARON_API std::optional<float> finiteNumber<float>(const TSAny& value);
template <> TESSARON_API std::optional<double> finiteNumber<double>(const TSAny& value);
template <> TESSARON_API std::optional<int> finiteNumber<int>(const TSAny& value);
template <> TESSARON_API std::optional<unsigned int> finiteNumber<unsigned int>(const TSAny& value);

// "Value for key '<key>' must be a finite number."; empty while this thread's errors need no
// text.
TESSARON_API std::string notFiniteNumberMessage(const std::string& key);

// For setValue: the number, or the failure naming the key.
template <typename T>
Result<T> finiteNumberFor(const std::string& key, const TSAny& value) {
    if (const std::optional<T> number = finiteNumber<T>(value)) {
        return Result<T>(*number);
    }
    return Result<T>(Error(notFiniteNumberMessage(key)));
}

// For action parameters: the parameter under key as finiteNumberFor reads it; a missing one is
// answered with missingParameterMessage (ActionParameters.h).
template <typename T>
Result<T> finiteNumberParameter(const TSAnyMap& params, const std::string& key, const std::string& action) {
    if (const TSAny* value = params.find(key)) {
        return finiteNumberFor<T>(key, *value);
    }
    return Result<T>(Error(missingParameterMessage(key, action)));
}

// For configuration entries: the number; throws std::invalid_argument with the message above.
template <typename T>
T requireFiniteNumber(const std::string& key, const TSAny& value) {
    if (const std::optional<T> number = finiteNumber<T>(value)) {
        return *number;
    }
    throw std::invalid_argument(notFiniteNumberMessage(key));
}

// The configuration's entry under key read as requireFiniteNumber reads it; defaultValue when
// the key is absent.
template <typename T>
T readFiniteNumber(const TSAnyMap& configuration, const std::string& key, T defaultValue) {
    const TSAny* value = configuration.find(key);
    return value == nullptr ? defaultValue : requireFiniteNumber<T>(key, *value);
}

} // namespace tessaron
