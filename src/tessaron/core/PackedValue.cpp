/*
 * Packs a TSAny into a fixed span as a tag byte followed by a payload, and reads that layout back.
 * The Writer never allocates or throws. Every write passes through bytes(), which refuses to go
 * past the end, and any refusal makes pack report 0. The Reader walks the same layout recursively.
 * It throws out_of_range when the bytes end early and invalid_argument on an unknown tag. Numbers
 * and counts are copied in their native width and byte order.
 */
#include "tessaron/core/PackedValue.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaron {

namespace {

// A tag's byte is its position in this list, counting from 0, so reordering the list changes what
// existing packed bytes mean. False and True carry no payload.
enum class Tag : std::uint8_t { None, False, True, Int, LongLong, UInt, ULongLong, Float, Double, Text, Vector, Map };

class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : out(out) {}

    bool value(const TSAny& value, int depth) noexcept {
        switch (value.type()) {
        case TSAnyType::None:
            return tag(Tag::None);
        case TSAnyType::Bool:
            return scalar<bool>(value, [this](bool held) { return tag(held ? Tag::True : Tag::False); });
        case TSAnyType::Int:
            // peek matches only the exact held type, so the first type that matches decides the
            // tag. For example, a held unsigned int fails int and long long, then writes Tag::UInt
            // and sizeof(unsigned int) bytes. Any other integer type fails all four.
            return raw<int>(value, Tag::Int) || raw<long long>(value, Tag::LongLong) ||
                   raw<unsigned int>(value, Tag::UInt) || raw<unsigned long long>(value, Tag::ULongLong);
        case TSAnyType::Float:
            return raw<float>(value, Tag::Float);
        case TSAnyType::Double:
            return raw<double>(value, Tag::Double);
        case TSAnyType::String:
            return scalar<std::string>(value, [this](const std::string& held) { return tag(Tag::Text) && text(held); });
        case TSAnyType::Vector:
            // Depth is 0 for the outermost value, so containers can sit at depths 0 to 7 and a
            // container at depth 8 is refused.
            return depth < PackedValue::maxDepth &&
                   scalar<TSAnyVector>(value, [this, depth](const TSAnyVector& held) {
                       // The layout is the tag, a 4-byte element count, and then each element
                       // packed in turn.
                       if (!tag(Tag::Vector) || !count(held.size())) {
                           return false;
                       }
                       for (const TSAny& element : held) {
                           if (!this->value(element, depth + 1)) {
                               return false;
                           }
                       }
                       return true;
                   });
        case TSAnyType::Map:
            return depth < PackedValue::maxDepth &&
                   scalar<TSAnyMap>(value, [this, depth](const TSAnyMap& held) {
                       // The layout is the tag, a 4-byte entry count, and then, for each entry in
                       // iteration order, the key as text followed by the value.
                       if (!tag(Tag::Map) || !count(held.size())) {
                           return false;
                       }
                       for (const auto& [key, element] : held) {
                           if (!text(key) || !this->value(element, depth + 1)) {
                               return false;
                           }
                       }
                       return true;
                   });
        default:
            return false;
        }
    }

    // Meaningful only after value() has returned true.
    std::size_t written() const { return position; }

private:
    // The held value when it has exactly type T (boxes of other types have no packed form).
    template <typename T, typename Write>
    bool scalar(const TSAny& value, Write write) noexcept {
        const T* held = value.peek<T>();
        return held != nullptr && write(*held);
    }

    template <typename T>
    bool raw(const TSAny& value, Tag kind) noexcept {
        // The payload is the object's raw bytes, sizeof(T) of them.
        return scalar<T>(value, [this, kind](const T& held) { return tag(kind) && bytes(&held, sizeof held); });
    }

    bool tag(Tag kind) noexcept {
        const auto byte = static_cast<std::uint8_t>(kind);
        return bytes(&byte, 1);
    }

    bool count(std::size_t size) noexcept {
        // A count that does not fit in 32 bits fails the pack rather than being truncated.
        if (size > UINT32_MAX) {
            return false;
        }
        const auto narrow = static_cast<std::uint32_t>(size);
        return bytes(&narrow, sizeof narrow);
    }

    // The length comes first, with no terminator; an empty string is just a length of 0.
    bool text(const std::string& held) noexcept { return count(held.size()) && bytes(held.data(), held.size()); }

    bool bytes(const void* source, std::size_t size) noexcept {
        // Written as a subtraction, which cannot wrap because position never exceeds out.size().
        // position + size could overflow.
        if (size > out.size() - position) {
            return false;
        }
        std::memcpy(out.data() + position, source, size);
        position += size;
        return true;
    }

    std::span<std::uint8_t> out;
    std::size_t position = 0;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in(in) {}

    TSAny value() {
        // A byte that matches no tag falls out of the switch to the throw below.
        switch (static_cast<Tag>(take<std::uint8_t>())) {
        case Tag::None:
            return TSAny();
        case Tag::False:
            return TSAny(false);
        case Tag::True:
            return TSAny(true);
        case Tag::Int:
            return TSAny(take<int>());
        case Tag::LongLong:
            return TSAny(take<long long>());
        case Tag::UInt:
            return TSAny(take<unsigned int>());
        case Tag::ULongLong:
            return TSAny(take<unsigned long long>());
        case Tag::Float:
            return TSAny(take<float>());
        case Tag::Double:
            return TSAny(take<double>());
        case Tag::Text:
            return TSAny(text());
        case Tag::Vector: {
            // The count comes from the data; a count larger than the elements present ends in
            // out_of_range once the bytes run out.
            const std::uint32_t size = take<std::uint32_t>();
            TSAnyVector vector;
            for (std::uint32_t i = 0; i < size; ++i) {
                vector.push_back(value());
            }
            return TSAny(vector);
        }
        case Tag::Map: {
            const std::uint32_t size = take<std::uint32_t>();
            TSAnyMap map;
            for (std::uint32_t i = 0; i < size; ++i) {
                // The key is read before the value, in the order the Writer wrote them.
                const std::string key = text();
                map.set(key, value());
            }
            return TSAny(map);
        }
        }
        throw std::invalid_argument("Unknown packed value tag");
    }

private:
    template <typename T>
    T take() {
        T held;
        // Checked before the copy, so a short input throws instead of reading past the end.
        need(sizeof held);
        std::memcpy(&held, in.data() + position, sizeof held);
        position += sizeof held;
        return held;
    }

    std::string text() {
        const std::uint32_t size = take<std::uint32_t>();
        // A length taken from the data is checked before the string is built from it.
        need(size);
        std::string held(reinterpret_cast<const char*>(in.data() + position), size);
        position += size;
        return held;
    }

    void need(std::size_t size) const {
        if (size > in.size() - position) {
            throw std::out_of_range("Packed value ends early");
        }
    }

    std::span<const std::uint8_t> in;
    std::size_t position = 0;
};

} // namespace

std::size_t PackedValue::pack(const TSAny& value, std::span<std::uint8_t> out) noexcept {
    Writer writer(out);
    // On failure some bytes may already have been written, but the result is still 0. A successful
    // pack is never 0, because it writes at least the tag byte.
    return writer.value(value, 0) ? writer.written() : 0;
}

// Each call reads from position 0 with a fresh Reader, and the Reader's exceptions reach the
// caller.
TSAny PackedValue::unpack(std::span<const std::uint8_t> packed) { return Reader(packed).value(); }

} // namespace tessaron
