/*
 * Implements a TSAny sequence stored behind a unique_ptr to a std::vector, so each copy constructs
 * a fresh vector from the other's elements and no two objects share storage. Indexing goes through
 * vector::at, so an index of size() or more throws, and fromVector builds instances from standard
 * vectors.
 */
#include "tessaron/core/TSAnyVector.h"

namespace tessaron {

TSAnyVector::TSAnyVector() : elements(std::make_unique<Storage>()) {}

TSAnyVector::TSAnyVector(const TSAnyVector& other) : elements(std::make_unique<Storage>(*other.elements)) {}

TSAnyVector::TSAnyVector(std::initializer_list<TSAny> values) : elements(std::make_unique<Storage>(values)) {}

TSAnyVector::TSAnyVector(const_iterator first, const_iterator last)
    : elements(std::make_unique<Storage>(first, last)) {}

// The new storage is built before the old is released, so an element copy that throws leaves the
// target unchanged.
TSAnyVector& TSAnyVector::operator=(const TSAnyVector& other) {
    if (this != &other) {
        elements = std::make_unique<Storage>(*other.elements);
    }
    return *this;
}

TSAnyVector::~TSAnyVector() = default;

void TSAnyVector::reserve(std::size_t count) { elements->reserve(count); }

std::size_t TSAnyVector::size() const { return elements->size(); }

// Takes an already built TSAny and copies it, the same as push_back.
void TSAnyVector::emplace_back(const TSAny& value) { elements->push_back(value); }

void TSAnyVector::push_back(const TSAny& value) { elements->push_back(value); }

TSAny& TSAnyVector::operator[](std::size_t index) { return elements->at(index); }

const TSAny& TSAnyVector::operator[](std::size_t index) const { return elements->at(index); }

TSAnyVector::iterator TSAnyVector::begin() { return elements->begin(); }
TSAnyVector::iterator TSAnyVector::end() { return elements->end(); }
TSAnyVector::const_iterator TSAnyVector::begin() const { return elements->cbegin(); }
TSAnyVector::const_iterator TSAnyVector::end() const { return elements->cend(); }

TSAnyVector TSAnyVector::fromVector(const std::vector<std::string>& values) {
    TSAnyVector result;
    // Reserving the full count first lets the loop append without reallocating.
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
