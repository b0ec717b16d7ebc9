#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// A sequence of TSAny values in insertion order: the form of JSON arrays. Copies are deep; there
// are no move operations, so growing past the reserved capacity copies every element: reserve
// first when the length is known.
//
// Braces pick the list constructor: TSAnyVector{other} is a vector holding a copy of other as
// one element; write TSAnyVector(other) for a copy.
class TESSARON_API TSAnyVector {
public:
    using Storage = std::vector<TSAny>;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;

    TSAnyVector();
    TSAnyVector(const TSAnyVector& other);
    TSAnyVector(std::initializer_list<TSAny> elements);
    // Copies of the elements from first up to but not including last (mutable iterators convert).
    TSAnyVector(const_iterator first, const_iterator last);
    TSAnyVector& operator=(const TSAnyVector& other);
    ~TSAnyVector();

    void reserve(std::size_t count);
    std::size_t size() const;

    void emplace_back(const TSAny& value);
    void push_back(const TSAny& value);

    // The index must be below size(); beyond it std::out_of_range is thrown.
    TSAny& operator[](std::size_t index);
    const TSAny& operator[](std::size_t index) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // Wraps each element in a TSAny (a string becomes kind 5), keeping the order.
    static TSAnyVector fromVector(const std::vector<std::string>& values);
    static TSAnyVector fromVector(const std::vector<TSAny>& values);

private:
    friend class JsonConversion;

    std::unique_ptr<Storage> elements;
};

} // namespace tessaron
