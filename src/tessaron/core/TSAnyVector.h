#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAny.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// A sequence of TSAny values in insertion order: the form of JSON arrays. Copies are deep; moving
// takes the elements over and leaves the source an empty vector.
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
    TSAnyVector(TSAnyVector&& other) noexcept;
    TSAnyVector(std::initializer_list<TSAny> elements);
    // Copies of the elements from first up to but not including last (mutable iterators convert).
    TSAnyVector(const_iterator first, const_iterator last);
    TSAnyVector& operator=(const TSAnyVector& other);
    TSAnyVector& operator=(TSAnyVector&& other) noexcept;
    ~TSAnyVector();

    void reserve(std::size_t count);
    std::size_t size() const;

    void emplace_back(const TSAny& value);
    void emplace_back(TSAny&& value);
    void push_back(const TSAny& value);
    void push_back(TSAny&& value);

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

    const Storage& readable() const;
    Storage& writable();

    // Null once moved from, which reads as an empty vector; the next insertion allocates again.
    std::unique_ptr<Storage> elements;
};

} // namespace tessaron
