#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessaron {

// A string-keyed map of TSAny values, keys in ascending byte order: the form of every
// configuration, parameter set, description and JSON object. Copies are deep; there are no move
// operations (moving copies).
//
// Typed reads (get<T>) convert by TSAny::convert<T> and fail with fixed texts that reach hosts
// and remote clients:
//   absent key       std::out_of_range      "Key '<key>' not found in configuration"
//   wrong type       std::invalid_argument  "Type mismatch for key '<key>': Bad any_cast"
// A failing read never changes the map.
//
// Threads: may be read from several threads at once; any mutation (the non-const operator[]
// included, it can insert) must not overlap another access.
class TESSARON_API TSAnyMap {
public:
    using Storage = std::map<std::string, TSAny>;
    using value_type = Storage::value_type;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;

    TSAnyMap();
    // Parses JSON object text, as jsonToMap does; its failures pass through.
    explicit TSAnyMap(const std::string& json);
    TSAnyMap(const TSAnyMap& other);
    // Assigns each entry in order, so a key given twice keeps its last value.
    TSAnyMap(std::initializer_list<TSAny::MapEntry> entries);
    TSAnyMap& operator=(const TSAnyMap& other);
    ~TSAnyMap();

    bool hasKey(const std::string& key) const;
    bool empty() const;
    std::size_t size() const;

    // A copy of the value; std::out_of_range "Key '<key>' not found in configuration" if absent.
    TSAny getAny(const std::string& key) const;
    TSAny at(const std::string& key) const;

    // The stored value without copying, or null when the key is absent.
    const TSAny* find(const std::string& key) const;

    // Inserts or replaces with a deep copy.
    void set(const std::string& key, const TSAny& value);
    // An absent key changes nothing.
    void erase(const std::string& key);

    // Inserts an empty TSAny (kind 0) when the key is absent.
    TSAny& operator[](const std::string& key);
    // Throws std::out_of_range when the key is absent.
    const TSAny& operator[](const std::string& key) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // JSON object text to map; null and an empty array give an empty map. Throws the JSON
    // library's parse error for bad text (numbers beyond a double and nesting deeper than 512
    // levels included), and its invalid-iterator error 207 for a top-level value that is not an
    // object.
    static TSAnyMap jsonToMap(const std::string& json);
    // Compact JSON text, keys in ascending order, UTF-8 written as is (invalid UTF-8 throws the
    // JSON library's type error). Callables throw std::invalid_argument
    // "Unsupported value type '<type>' for key: <key>" (or "... in vector").
    static std::string mapToJson(const TSAnyMap& map);

    // Typed read: provided for int, unsigned int, float, double, std::string, TSAnyMap,
    // TSAnyVector and bool.
    template <typename T>
    T get(const std::string& key) const = delete;

    // Typed read with a default that replaces only an absent key, never a mistyped value.
    // Provided for unsigned int, float and std::string.
    template <typename T>
    static T get(const TSAnyMap& map, const std::string& key, std::optional<T> defaultValue = std::nullopt) = delete;

private:
    friend class JsonConversion;
    friend class TSAny;

    std::unique_ptr<Storage> entries;
};

template <> TESSARON_API int TSAnyMap::get<int>(const std::string& key) const;
template <> TESSARON_API unsigned int TSAnyMap::get<unsigned int>(const std::string& key) const;
template <> TESSARON_API float TSAnyMap::get<float>(const std::string& key) const;
template <> TESSARON_API double TSAnyMap::get<double>(const std::string& key) const;
template <> TESSARON_API std::string TSAnyMap::get<std::string>(const std::string& key) const;
template <> TESSARON_API TSAnyMap TSAnyMap::get<TSAnyMap>(const std::string& key) const;
template <> TESSARON_API TSAnyVector TSAnyMap::get<TSAnyVector>(const std::string& key) const;
template <> TESSARON_API bool TSAnyMap::get<bool>(const std::string& key) const;

template <>
TESSARON_API unsigned int TSAnyMap::get<unsigned int>(const TSAnyMap& map, const std::string& key,
                                                      std::optional<unsigned int> defaultValue);
template <>
TESSARON_API float TSAnyMap::get<float>(const TSAnyMap& map, const std::string& key,
                                        std::optional<float> defaultValue);
template <>
TESSARON_API std::string TSAnyMap::get<std::string>(const TSAnyMap& map, const std::string& key,
                                                    std::optional<std::string> defaultValue);

} // namespace tessaron
