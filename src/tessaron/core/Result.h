#pragma once

#include "tessaron/core/Error.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessaron {

class TessaronObject;

namespace detail {
// Throw std::runtime_error with the fixed texts for reading the wrong side of a Result.
[[noreturn]] TESSARON_API void throwResultHasNoValue();
[[noreturn]] TESSARON_API void throwResultHasNoError();
} // namespace detail

// The answer of every operation a caller can make fail: a value of T or an Error with one
// message. Test isError()/isSuccess() before reading value() or error(); reading the wrong side
// throws std::runtime_error. Copies are independent (a TSAny value is copied deeply).
template <typename T>
class Result {
public:
    Result(const T& value) : content(std::in_place_index<0>, value) {}
    Result(T&& value) : content(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : content(std::in_place_index<1>, std::move(error)) {}
    // A value built in its place from arguments: a TSAny, which moving copies, is then never
    // copied on its way in.
    template <typename... Arguments>
    explicit Result(std::in_place_t, Arguments&&... arguments)
        : content(std::in_place_index<0>, std::forward<Arguments>(arguments)...) {}

    bool isSuccess() const { return content.index() == 0; }
    bool isError() const { return content.index() == 1; }

    T value() const;
    Error error() const;

    // A successful Result<std::string> gives a TSAny holding the string; a failure keeps its message.
    Result<TSAny> toAny() const
        requires std::is_same_v<T, std::string>;

private:
    // Hands a successful answer's value on without copying it.
    friend class JsonConversion;

    std::variant<T, Error> content;
};

// The instances the library uses are built once, in the library. Declared before anything below
// names Result<TSAny>, which would instantiate it here without the export attribute.
extern template class TESSARON_API Result<TSAny>;
extern template class TESSARON_API Result<unsigned int>;
extern template class TESSARON_API Result<std::string>;
extern template class TESSARON_API Result<TessaronObject*>;

template <typename T>
T Result<T>::value() const {
    if (content.index() != 0) {
        detail::throwResultHasNoValue();
    }
    return std::get<0>(content);
}

template <typename T>
Error Result<T>::error() const {
    if (content.index() != 1) {
        detail::throwResultHasNoError();
    }
    return std::get<1>(content);
}

template <typename T>
Result<TSAny> Result<T>::toAny() const
    requires std::is_same_v<T, std::string>
{
    if (isError()) {
        return Result<TSAny>(Error(std::get<1>(content).message));
    }
    return Result<TSAny>(TSAny(std::get<0>(content)));
}

// Success carries nothing: value() gives the empty marker.
template <>
class TESSARON_API Result<void> {
public:
    Result();
    Result(Error error);

    bool isSuccess() const;
    bool isError() const;

    std::monostate value() const;
    Error error() const;

    // Success gives an empty TSAny (kind 0); a failure keeps its message.
    Result<TSAny> toAny() const;

private:
    std::variant<std::monostate, Error> content;
};

template <typename T>
Result<T> makeSuccessResult(T value) {
    return Result<T>(std::move(value));
}

template <typename T>
Result<T> makeErrorResult(std::string message) {
    return Result<T>(Error(std::move(message)));
}

// A fixed text, as Error takes it: made again without text, it allocates nothing.
template <typename T>
Result<T> makeErrorResult(const char* message) {
    return Result<T>(Error(message));
}

} // namespace tessaron
