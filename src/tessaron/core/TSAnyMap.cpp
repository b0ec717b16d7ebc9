/*
 * Implements a string-keyed map of TSAny values whose storage sits behind a unique_ptr to a
 * std::map, so each copy builds fresh storage from the source's entries and no two maps share it.
 * Typed reads run through readEntry and readEntryOr: find locates the stored value without copying
 * it, an absent key raises std::out_of_range through throwKeyNotFound, and convertEntry wraps
 * TSAny::convert, turning std::bad_any_cast into std::invalid_argument that names the key. JSON
 * text is parsed and written by JsonConversion. The explicit get specializations fix which types
 * can be read.
 */
#include "tessaron/core/TSAnyMap.h"

#include "tessaron/core/JsonConversion.h"

#include <stdexcept>

namespace tessaron {

namespace {

// Marked noreturn so readEntryOr may end on this call without a return statement after it.
[[noreturn]] void throwKeyNotFound(const std::string& key) {
    throw std::out_of_range("Key '" + key + "' not found in configuration");
}

template <typename T>
T convertEntry(const std::string& key, const TSAny& value) {
    // The cast's own text is kept and the key is put in front, so the caller sees which entry
    // failed and why.
    try {
        return TSAny::convert<T>(value);
    } catch (const std::bad_any_cast& failure) {
        throw std::invalid_argument("Type mismatch for key '" + key + "': " + failure.what());
    }
}

template <typename T>
T readEntry(const TSAnyMap& map, const std::string& key) {
    // find returns a pointer into the storage, so the TSAny is converted in place rather than
    // copied first.
    const TSAny* value = map.find(key);
    if (value == nullptr) {
        throwKeyNotFound(key);
    }
    return convertEntry<T>(key, *value);
}

// The default replaces only an absent key: a present value that does not convert still fails.
template <typename T>
T readEntryOr(const TSAnyMap& map, const std::string& key, std::optional<T> defaultValue) {
    const TSAny* value = map.find(key);
    if (value != nullptr) {
        return convertEntry<T>(key, *value);
    }
    // With the key absent, a set default is returned (moved out of the optional); with
    // std::nullopt the call fails exactly like get<T>, e.g. get<float>(map, "rate") on a map
    // without "rate" throws out_of_range.
    if (defaultValue) {
        return std::move(*defaultValue);
    }
    throwKeyNotFound(key);
}

} // namespace

// Every constructor and the assignment leave entries pointing at storage, so the members below
// dereference it without a null check.
TSAnyMap::TSAnyMap() : entries(std::make_unique<Storage>()) {}

// The parsed map's storage is swapped in, so its entries are taken over without a second deep
// copy; parsed then destroys the empty storage.
TSAnyMap::TSAnyMap(const std::string& json) : TSAnyMap() {
    TSAnyMap parsed = jsonToMap(json);
    entries.swap(parsed.entries);
}

// Copying the std::map copies every key and TSAny.
TSAnyMap::TSAnyMap(const TSAnyMap& other) : entries(std::make_unique<Storage>(*other.entries)) {}

// set uses insert_or_assign, which is why a repeated key keeps its last value.
TSAnyMap::TSAnyMap(std::initializer_list<TSAny::MapEntry> list) : TSAnyMap() {
    for (const auto& [key, value] : list) {
        set(key, value);
    }
}

// The new storage is built before the old is released, so a copy that throws leaves this map as it
// was; the self check skips a needless copy.
TSAnyMap& TSAnyMap::operator=(const TSAnyMap& other) {
    if (this != &other) {
        entries = std::make_unique<Storage>(*other.entries);
    }
    return *this;
}

TSAnyMap::~TSAnyMap() = default;

bool TSAnyMap::hasKey(const std::string& key) const { return entries->find(key) != entries->end(); }

bool TSAnyMap::empty() const { return entries->empty(); }

std::size_t TSAnyMap::size() const { return entries->size(); }

TSAny TSAnyMap::getAny(const std::string& key) const {
    const TSAny* value = find(key);
    if (value == nullptr) {
        throwKeyNotFound(key);
    }
    return *value;
}

TSAny TSAnyMap::at(const std::string& key) const { return getAny(key); }

// The pointer stays valid until that key is erased or the map is assigned to or destroyed, since
// assignment replaces the whole storage.
const TSAny* TSAnyMap::find(const std::string& key) const {
    const auto found = entries->find(key);
    return found != entries->end() ? &found->second : nullptr;
}

void TSAnyMap::set(const std::string& key, const TSAny& value) { entries->insert_or_assign(key, value); }

void TSAnyMap::erase(const std::string& key) { entries->erase(key); }

TSAny& TSAnyMap::operator[](const std::string& key) { return (*entries)[key]; }

// std::map::at throws out_of_range with the library's own text, not the key-naming text getAny
// uses.
const TSAny& TSAnyMap::operator[](const std::string& key) const { return entries->at(key); }

TSAnyMap::iterator TSAnyMap::begin() { return entries->begin(); }
TSAnyMap::iterator TSAnyMap::end() { return entries->end(); }
TSAnyMap::const_iterator TSAnyMap::begin() const { return entries->cbegin(); }
TSAnyMap::const_iterator TSAnyMap::end() const { return entries->cend(); }

TSAnyMap TSAnyMap::jsonToMap(const std::string& json) {
    return JsonConversion::parseMap(json);
}

std::string TSAnyMap::mapToJson(const TSAnyMap& map) {
    return JsonConversion::dumpMap(map);
}

// Each specialization only forwards; a type not listed here stays deleted and fails to compile.
template <> int TSAnyMap::get<int>(const std::string& key) const { return readEntry<int>(*this, key); }
template <> unsigned int TSAnyMap::get<unsigned int>(const std::string& key) const {
    return readEntry<unsigned int>(*this, key);
}
template <> float TSAnyMap::get<float>(const std::string& key) const { return readEntry<float>(*this, key); }
template <> double TSAnyMap::get<double>(const std::string& key) const { return readEntry<double>(*this, key); }
template <> std::string TSAnyMap::get<std::string>(const std::string& key) const {
    return readEntry<std::string>(*this, key);
}
template <> TSAnyMap TSAnyMap::get<TSAnyMap>(const std::string& key) const { return readEntry<TSAnyMap>(*this, key); }
template <> TSAnyVector TSAnyMap::get<TSAnyVector>(const std::string& key) const {
    return readEntry<TSAnyVector>(*this, key);
}
template <> bool TSAnyMap::get<bool>(const std::string& key) const { return readEntry<bool>(*this, key); }

// The form with a default exists only for unsigned int, float and std::string.
template <>
unsigned int TSAnyMap::get<unsigned int>(const TSAnyMap& map, const std::string& key,
                                         std::optional<unsigned int> defaultValue) {
    return readEntryOr<unsigned int>(map, key, defaultValue);
}
template <>
float TSAnyMap::get<float>(const TSAnyMap& map, const std::string& key, std::optional<float> defaultValue) {
    return readEntryOr<float>(map, key, defaultValue);
}
template <>
std::string TSAnyMap::get<std::string>(const TSAnyMap& map, const std::string& key,
                                       std::optional<std::string> defaultValue) {
    return readEntryOr<std::string>(map, key, std::move(defaultValue));
}

} // namespace tessaron
