#pragma once

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyVector.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tessaron {

// Between TSAny values and the JSON library's document model. Used inside the library only (not
// exported, so the JSON library stays out of the public headers); hosts use
// TSAnyMap::jsonToMap and TSAnyMap::mapToJson.
//
// Reading: null -> kind 0, true/false -> bool, integers -> int when they fit, unsigned int from
// 2147483648 to 4294967295, otherwise long long (unsigned long long above its range); numbers
// with a fraction or exponent -> float; strings -> std::string; arrays -> TSAnyVector; objects ->
// TSAnyMap. Writing: kind 0 and kind 9 -> null, every number type as itself (float widened to
// double), containers recursively; callables throw std::invalid_argument.
//
// No state: any number of threads may convert at once.
class JsonConversion {
public:
    // Deeper nesting is refused before parsing: a deep text from a network client must not
    // exhaust the stack of the recursive conversions (and of TSAny's destructors).
    static constexpr std::size_t maximumNestingDepth = 512;

    // Parses one complete JSON value (no comments). Throws the JSON library's parse error for bad
    // text (numbers beyond a double included) and for nesting deeper than maximumNestingDepth.
    static nlohmann::json parse(const std::string& text);
    // Compact text, non-ASCII as UTF-8 bytes; invalid UTF-8 throws the library's type error.
    static std::string dump(const nlohmann::json& document);

    // Walks the members of the value: null and an empty array give an empty map; any other
    // non-object throws the library's invalid-iterator error 207.
    static TSAnyMap jsonObjectToMap(const nlohmann::json& object);
    static TSAnyVector jsonArrayToVector(const nlohmann::json& array);
    // As jsonObjectToMap(parse(text)), read in one pass without the intermediate document.
    static TSAnyMap parseMap(const std::string& text);
    // The same into map, which must be empty, in its place (a map is copied when moved).
    static void parseMap(std::string_view text, TSAnyMap& map);
    // The text dump(mapToJsonObject(map)) gives, with the same failures, written without the
    // intermediate document.
    static std::string dumpMap(const TSAnyMap& map);
    static nlohmann::json mapToJsonObject(const TSAnyMap& map);
    static nlohmann::json vectorToJsonArray(const TSAnyVector& vector);

    // Maps built in place, for replies and notifications about to be written: values have no
    // move operations, so a value built first and stored after is copied deeply once more.
    // Stores under key (replacing what is there) the value TSAny's constructor makes of the
    // arguments, and gives it.
    template <typename... Arguments>
    static TSAny& emplace(TSAnyMap& map, std::string key, Arguments&&... arguments);
    // Stores a new empty map under key and gives it, to be filled.
    static TSAnyMap& emplaceMap(TSAnyMap& map, const std::string& key);
    // Stores value under key without copying it: the two exchange their records, so value is
    // left holding nothing (kind 0).
    static void take(TSAnyMap& map, const std::string& key, TSAny& value);
    // The same for the value of a successful answer.
    static void take(TSAnyMap& map, const std::string& key, Result<TSAny>& answer);

private:
    class MapReader;
    class FastReader;

    // Appends the value TSAny's constructor makes of the arguments and gives it. Growing past the
    // capacity hands each element's record to the new storage instead of copying it: values have
    // no move operations, and a deep copy of every element at each growth would make a text of
    // nested arrays cost the square of its size.
    template <typename... Arguments>
    static TSAny& append(TSAnyVector::Storage& elements, Arguments&&... arguments);
    // Longer texts that fail are refused where the fast reading stopped: the full parser reads
    // some 20 to 60 ns a character (under load) and holds a long token several times over, too
    // slow and costly for a command of many megabytes.
    static constexpr std::size_t largestTextForFullParser = 1048576;

    // The error of a top-level value other than an object, null or an empty array.
    [[noreturn]] static void refuseNonObject();
    static void fillMap(const nlohmann::json& object, TSAnyMap& map);
    static void fillVector(const nlohmann::json& array, TSAnyVector& vector);
    // Stores the converted value through emplace (which constructs a TSAny in place and returns
    // it); false when the value has no TSAny form and is left out.
    template <typename Emplace>
    static bool readValue(const nlohmann::json& value, Emplace&& emplace);
    // False when the held type has no JSON form.
    static bool writeValue(const TSAny& value, nlohmann::json& out);
    static void refuseUnwritable(const TSAnyMap& map);
    static void refuseUnwritable(const TSAnyVector& vector);
    static bool isWritable(const TSAny& value);
    class TextWriter;
    static void writeText(const TSAnyMap& map, TextWriter& out);
    static void writeText(const TSAny& value, TextWriter& out);
};

template <typename... Arguments>
TSAny& JsonConversion::emplace(TSAnyMap& map, std::string key, Arguments&&... arguments) {
    // try_emplace leaves the arguments alone when the key is taken.
    auto [entry, added] = map.entries->try_emplace(std::move(key), std::forward<Arguments>(arguments)...);
    if (!added) {
        entry->second = TSAny(std::forward<Arguments>(arguments)...);
    }
    return entry->second;
}

} // namespace tessaron
