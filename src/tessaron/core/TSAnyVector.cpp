#include "tessaron/core/TSAnyVector.h"

namespace tessaron {

namespace {

// What a moved-from vector reads as. Never written: it has no elements to write through.
TSAnyVector::Storage& noElements() {
    static TSAnyVector::Storage empty;
    return empty;
}

} // namespace

TSAnyVector::TSAnyVector() : elements(std::make_unique<Storage>()) {}

TSAnyVector::TSAnyVector(const TSAnyVector& other) : elements(std::make_unique<Storage>(other.readable())) {}

TSAnyVector::TSAnyVector(TSAnyVector&& other) noexcept : elements(std::move(other.elements)) {}

TSAnyVector::TSAnyVector(std::initializer_list<TSAny> values) : elements(std::make_unique<Storage>(values)) {}

TSAnyVector::TSAnyVector(const_iterator first, const_iterator last)
    : elements(std::make_unique<Storage>(first, last)) {}

TSAnyVector& TSAnyVector::operator=(const TSAnyVector& other) {
    if (this != &other) {
        elements = std::make_unique<Storage>(other.readable());
    }
    return *this;
}

// unique_ptr releases other's storage before freeing the old one, which may hold other itself.
TSAnyVector& TSAnyVector::operator=(TSAnyVector&& other) noexcept {
    if (this != &other) {
        elements = std::move(other.elements);
    }
    return *this;
}

TSAnyVector::~TSAnyVector() = default;

void TSAnyVector::reserve(std::size_t count) { writable().reserve(count); }

std::size_t TSAnyVector::size() const { return elements ? elements->size() : 0; }

void TSAnyVector::emplace_back(const TSAny& value) { writable().push_back(value); }

void TSAnyVector::emplace_back(TSAny&& value) { writable().push_back(std::move(value)); }

void TSAnyVector::push_back(const TSAny& value) { writable().push_back(value); }

void TSAnyVector::push_back(TSAny&& value) { writable().push_back(std::move(value)); }

TSAny& TSAnyVector::operator[](std::size_t index) { return elements ? elements->at(index) : noElements().at(index); }

const TSAny& TSAnyVector::operator[](std::size_t index) const { return readable().at(index); }

TSAnyVector::iterator TSAnyVector::begin() { return elements ? elements->begin() : noElements().begin(); }
TSAnyVector::iterator TSAnyVector::end() { return elements ? elements->end() : noElements().end(); }
TSAnyVector::const_iterator TSAnyVector::begin() const { return readable().cbegin(); }
TSAnyVector::const_iterator TSAnyVector::end() const { return readable().cend(); }

const TSAnyVector::Storage& TSAnyVector::readable() const { return elements ? *elements : noElements(); }

TSAnyVector::Storage& TSAnyVector::writable() {
    if (!elements) {
        elements = std::make_unique<Storage>();
    }
    return *elements;
}

TSAnyVector TSAnyVector::fromVector(const std::vector<std::string>& values) {
    TSAnyVector result;
    result.reserve(values.size());
    for (const std::string& value : values) {
        result.elements->emplace_back(value);
    }
    return result;
}

TSAnyVector TSAnyVector::fromVector(const std::vector<TSAny>& values) {
    TSAnyVector result;
    *result.elements = values;
    return result;
}

} // namespace tessaron
