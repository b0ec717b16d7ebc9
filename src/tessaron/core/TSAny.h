#pragma once

#include "tessaron/core/Export.h"

#include <any>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessaron {

class TSAny;
class TSAnyMap;
class TSAnyVector;
class JsonConversion;
template <typename T>
class Result;

// The kind of value a TSAny holds. The numbers are part of the interface.
enum class TSAnyType : int {
    None = 0,
    Bool = 1,
    Int = 2,      // int, long long, unsigned int or unsigned long long, kept as given
    Float = 3,
    Double = 4,
    String = 5,
    Vector = 6,
    Map = 7,
    Function = 8, // one of the five callable shapes
    Pointer = 9,  // a raw float pointer, read with toPtr()
};

// The failure of every TSAny conversion. libstdc++'s own std::bad_any_cast says "bad any_cast";
// hosts and remote clients see "Bad any_cast", so conversions throw this subclass.
class TESSARON_API BadAnyCast : public std::bad_any_cast {
public:
    const char* what() const noexcept override;
};

namespace detail {

enum class CallableShape { ResultGetter, Getter, ResultSetter, Setter, ActionHandler, None, Ambiguous };

template <typename F, typename R, typename... Args>
constexpr bool returnsExactly() {
    if constexpr (std::is_invocable_v<F, Args...>) {
        return std::is_same_v<std::invoke_result_t<F, Args...>, R>;
    } else {
        return false;
    }
}

constexpr CallableShape onlyShape(const bool (&matches)[5]) {
    int found = -1;
    for (int i = 0; i < 5; ++i) {
        if (matches[i]) {
            if (found >= 0) {
                return CallableShape::Ambiguous;
            }
            found = i;
        }
    }
    return found < 0 ? CallableShape::None : static_cast<CallableShape>(found);
}

// The callable shape a function object stands for: the one shape whose signature it has exactly
// (arguments and return type); failing that, the one shape it converts to. A lambda returning
// Result<void> converts to the plain setter too (the result would be dropped), so the exact
// signature decides first.
template <typename F>
constexpr CallableShape callableShapeOf() {
    using Fn = std::decay_t<F>&;
    const bool exact[5] = {
        returnsExactly<Fn, Result<TSAny>>(),
        returnsExactly<Fn, TSAny>(),
        returnsExactly<Fn, Result<void>, const TSAny&>(),
        returnsExactly<Fn, void, const TSAny&>(),
        returnsExactly<Fn, Result<TSAny>, const TSAnyMap&>(),
    };
    const CallableShape byExactSignature = onlyShape(exact);
    if (byExactSignature != CallableShape::None) {
        return byExactSignature;
    }
    const bool convertible[5] = {
        std::is_invocable_r_v<Result<TSAny>, Fn>,
        std::is_invocable_r_v<TSAny, Fn>,
        std::is_invocable_r_v<Result<void>, Fn, const TSAny&>,
        std::is_invocable_r_v<void, Fn, const TSAny&>,
        std::is_invocable_r_v<Result<TSAny>, Fn, const TSAnyMap&>,
    };
    return onlyShape(convertible);
}

// Function objects, functions and function pointers: what the callable constructor considers.
// Anything else (numbers, text, maps) goes to the other constructors.
template <typename F>
concept CallableCandidate =
    !std::is_same_v<std::remove_cvref_t<F>, TSAny> &&
    (std::is_function_v<std::remove_pointer_t<std::decay_t<F>>> ||
     (std::is_class_v<std::remove_cvref_t<F>> &&
      (requires { &std::remove_cvref_t<F>::operator(); } || std::is_invocable_v<std::decay_t<F>&> ||
       std::is_invocable_v<std::decay_t<F>&, const TSAny&> ||
       std::is_invocable_v<std::decay_t<F>&, const TSAnyMap&>)));

template <typename F>
concept SingleShapeCallable =
    CallableCandidate<F> && (callableShapeOf<F>() != CallableShape::None) &&
    (callableShapeOf<F>() != CallableShape::Ambiguous);

} // namespace detail

// The one value type of the library: nothing, a bool, an integer (int, long long, unsigned int or
// unsigned long long, each kept as its own type), a float, a double, text, a TSAnyVector, a
// TSAnyMap, one of five callable shapes, or a raw float pointer.
//
// Nothing, a bool, an integer, a float, a double and the raw pointer are held inline: making,
// copying and destroying them allocates nothing (an action's empty answer crosses the audio thread
// so). Text, containers and callables take a block of their own. Copies are deep (maps and
// vectors copy every element) and there are no move operations: moving copies (text and maps
// given as temporaries to the constructors are taken over). Read values back with convert<T>,
// which follows fixed rules and throws BadAnyCast ("Bad any_cast") for every refusal; box() and
// peek<T>() look at the held value without copying it.
//
// Threads: a TSAny may be read from several threads at once, never assigned while read.
//
// Braces pick the list constructors, as with std::vector:
//   TSAny(5)          an int
//   TSAny{}           nothing (kind 0), not an empty vector
//   TSAny{5}          a vector holding the int 5, not an int
//   TSAny{other}      a vector holding a copy of other, not a copy
//   TSAny{1, 2}       a vector of two ints
//   TSAny(TSAnyMap{{"a", 1}})   a map; TSAny{{"a", 1}} does not compile (map or nested vector?)
// Write scalars and copies with parentheses.
//
// Callables: a lambda or function goes in through the constructor template, which stores it as
// the one shape it matches, so TSAny([](const TSAnyMap& p) -> Result<TSAny> { ... }) is an action
// handler. A callable matching no shape, or several, does not compile.
class TESSARON_API TSAny {
public:
    using ResultGetter = std::function<Result<TSAny>()>;
    using Getter = std::function<TSAny()>;
    using ResultSetter = std::function<Result<void>(const TSAny&)>;
    using Setter = std::function<void(const TSAny&)>;
    using ActionHandler = std::function<Result<TSAny>(const TSAnyMap&)>;
    using MapEntry = std::pair<const std::string, TSAny>;

    static constexpr bool int_is_distinct = false;
    static constexpr bool uint_is_distinct = false;

    TSAny();
    TSAny(std::monostate);
    TSAny(bool value);
    TSAny(int value);
    TSAny(long long value);
    TSAny(unsigned int value);
    TSAny(unsigned long long value);
    // On LP64 int64_t and size_t are long and unsigned long: stored as long long and
    // unsigned long long, so TSAny(std::size_t{3}) is an integer (and convert<long> still fails).
    TSAny(long value);
    TSAny(unsigned long value);
    TSAny(float value);
    TSAny(double value);
    // A null pointer gives the empty string.
    TSAny(const char* text);
    TSAny(const std::string& text);
    // Take the text or the map over instead of copying it (the map is left empty, the text in a
    // valid state): how a reply of megabytes is built without a copy on the way. The only
    // constructors that move; a TSAny, a map or a vector given to a copy constructor is copied.
    TSAny(std::string&& text);
    TSAny(TSAnyMap&& map);
    TSAny(const TSAnyMap& map);
    // Builds a map; a key given twice keeps its last value.
    TSAny(std::initializer_list<MapEntry> entries);
    TSAny(const TSAnyVector& vector);
    // Builds a vector of copies, in order.
    TSAny(std::initializer_list<TSAny> elements);
    TSAny(ResultGetter getter);
    TSAny(Getter getter);
    TSAny(ResultSetter setter);
    TSAny(Setter setter);
    TSAny(ActionHandler handler);
    // Kind 9: the box holds the empty marker, the pointer is read with toPtr().
    TSAny(float* pointer);

    template <typename F>
        requires detail::SingleShapeCallable<F>
    TSAny(F&& callable) : TSAny(toShape<F>(std::forward<F>(callable))) {}

    // A callable that matches no shape, or more than one, is refused at compile time rather
    // than turning into a bool through its function-pointer conversion.
    template <typename F>
        requires(detail::CallableCandidate<F> && !detail::SingleShapeCallable<F>)
    TSAny(F&& callable) = delete;

    TSAny(const TSAny& other);
    TSAny& operator=(const TSAny& other);
    ~TSAny();

    // Replace the value with a scalar, allocating nothing (freeing what a text or container held):
    // for reusing values on the audio thread.
    void setScalar(bool value) noexcept;
    void setScalar(int value) noexcept;
    void setScalar(unsigned int value) noexcept;
    void setScalar(float value) noexcept;
    // A copy of a value of kind 0 to 4 (nothing, bool, integer, float, double); false, changing
    // nothing, for any other kind.
    bool assignScalar(const TSAny& other) noexcept;

    TSAnyType type() const noexcept;
    // A copy of the box (deep for maps and vectors).
    std::any toAny() const;
    // The raw pointer of kind 9; null for every other kind.
    void* toPtr() const noexcept;

    // The box itself, without copying: for readers on hot paths.
    const std::any& box() const noexcept;
    // The held value if it has exactly type T, else null. No copy, no conversion. The caller needs
    // RTTI: compiled with -fno-rtti it answers null for every value, the library having made the box.
    template <typename T>
    const T* peek() const noexcept {
        return std::any_cast<T>(&box());
    }

    // Reads the value as T by the conversion rules; throws BadAnyCast. Provided for bool, int,
    // unsigned int, long, unsigned long, long long, unsigned long long, float, double,
    // std::string, char*, const char*, float*, TSAnyMap and TSAnyVector.
    template <typename T>
    static T convert(const TSAny& value) = delete;
    // convert<T> without the exception: nothing where it throws. For reads whose refusal may come
    // again and again on an audio thread, where a thrown exception's allocation is not allowed.
    // Provided for bool, int, unsigned int, float, double and std::string.
    template <typename T>
    static std::optional<T> tryConvert(const TSAny& value) = delete;

    // Conversions of a bare box. A box holding a TSAny is unwrapped first; text is a
    // std::string or a const char*. Each throws BadAnyCast when refused.
    static bool anyToBool(const std::any& box);
    static int anyToInt(const std::any& box);
    static unsigned int anyToUInt(const std::any& box);
    static float anyToFloat(const std::any& box);
    static double anyToDouble(const std::any& box);
    static std::string anyToString(const std::any& box);

    // List readers: a box holding the result type itself, or a sequence of std::any or of TSAny
    // whose elements each hold the element type.
    static std::vector<std::map<std::string, std::any>> anyToPlainMapList(const std::any& box);
    static std::vector<TSAny> anyToValueList(const std::any& box);
    static std::vector<TSAnyMap> anyToMapList(const std::any& box);

private:
    friend class JsonConversion;

    // The value's kind is kept beside the box: a pointer of kind 9 leaves the box empty.
    struct Record {
        std::any box;
        float* pointer = nullptr;
        TSAnyType kind = TSAnyType::None;
    };

    template <typename F>
    static auto toShape(F&& callable) {
        constexpr detail::CallableShape shape = detail::callableShapeOf<F>();
        if constexpr (shape == detail::CallableShape::ResultGetter) {
            return ResultGetter(std::forward<F>(callable));
        } else if constexpr (shape == detail::CallableShape::Getter) {
            return Getter(std::forward<F>(callable));
        } else if constexpr (shape == detail::CallableShape::ResultSetter) {
            return ResultSetter(std::forward<F>(callable));
        } else if constexpr (shape == detail::CallableShape::Setter) {
            return Setter(std::forward<F>(callable));
        } else {
            return ActionHandler(std::forward<F>(callable));
        }
    }

    // In-place filling of containers (JSON reading) without copying them again.
    std::any& mutableBox() noexcept;

    Record record;
};

template <> TESSARON_API bool TSAny::convert<bool>(const TSAny& value);
template <> TESSARON_API int TSAny::convert<int>(const TSAny& value);
template <> TESSARON_API unsigned int TSAny::convert<unsigned int>(const TSAny& value);
template <> TESSARON_API long TSAny::convert<long>(const TSAny& value);
template <> TESSARON_API unsigned long TSAny::convert<unsigned long>(const TSAny& value);
template <> TESSARON_API long long TSAny::convert<long long>(const TSAny& value);
template <> TESSARON_API unsigned long long TSAny::convert<unsigned long long>(const TSAny& value);
template <> TESSARON_API float TSAny::convert<float>(const TSAny& value);
template <> TESSARON_API double TSAny::convert<double>(const TSAny& value);
template <> TESSARON_API std::string TSAny::convert<std::string>(const TSAny& value);
template <> TESSARON_API char* TSAny::convert<char*>(const TSAny& value);
template <> TESSARON_API const char* TSAny::convert<const char*>(const TSAny& value);
template <> TESSARON_API float* TSAny::convert<float*>(const TSAny& value);
template <> TESSARON_API TSAnyMap TSAny::convert<TSAnyMap>(const TSAny& value);
template <> TESSARON_API TSAnyVector TSAny::convert<TSAnyVector>(const TSAny& value);
template <> TESSARON_API std::optional<bool> TSAny::tryConvert<bool>(const TSAny& value);
template <> TESSARON_API std::optional<int> TSAny::tryConvert<int>(const TSAny& value);
template <> TESSARON_API std::optional<unsigned int> TSAny::tryConvert<unsigned int>(const TSAny& value);
template <> TESSARON_API std::optional<float> TSAny::tryConvert<float>(const TSAny& value);
template <> TESSARON_API std::optional<double> TSAny::tryConvert<double>(const TSAny& value);
template <> TESSARON_API std::optional<std::string> TSAny::tryConvert<std::string>(const TSAny& value);

} // namespace tessaron

// TSAny, its containers and Result hold one another; including any of them gives all of them.
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"
