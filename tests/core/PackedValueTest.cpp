/*
 * Tests PackedValue::pack, which writes a TSAny into a caller-supplied byte span and returns the
 * bytes used, with zero meaning refusal, and PackedValue::unpack, which reads it back.
 * packedRoundTrip packs into 512 bytes and unpacks only the bytes reported as used. The tests
 * check that every JSON-like kind returns with the same type and JSON text. They also check that
 * callables, raw pointers, nesting past maxDepth and values too large for the buffer are refused,
 * and that packing allocates nothing.
 */
#include "tessaron/core/PackedValue.h"

#include "tessaron/core/TSAny.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// The JSON text of a value, to compare a round trip with what a client would have received.
std::string packedJsonOf(const TSAny& value) { return TSAnyMap::mapToJson(TSAnyMap{{"v", value}}); }

// A zero size is recorded as a failure, together with the value's JSON text.
TSAny packedRoundTrip(const TSAny& value) {
    std::array<std::uint8_t, 512> bytes{};
    const std::size_t size = PackedValue::pack(value, bytes);
    EXPECT_GT(size, 0u) << packedJsonOf(value);
    return PackedValue::unpack(std::span<const std::uint8_t>(bytes.data(), size));
}

// Wraps the integer 1 in the given number of single-key maps, so nestedMaps(2) is {"in":{"in":1}}.
TSAny nestedMaps(int levels) {
    TSAny value(1);
    for (int i = 0; i < levels; ++i) {
        value = TSAny(TSAnyMap{{"in", value}});
    }
    return value;
}

TEST(PackedValue, EveryJsonLikeKindComesBackAsTheSameKindAndValue) {
    const std::vector<TSAny> values = {
        TSAny(),
        TSAny(true),
        TSAny(false),
        TSAny(-7),
        TSAny(std::numeric_limits<long long>::min()),
        TSAny(4000000000u),
        TSAny(std::numeric_limits<unsigned long long>::max()),
        TSAny(0.25f),
        TSAny(1.0 / 3.0),
        TSAny(""),
        TSAny("voice \"started\"\n"),
        TSAny(TSAnyMap{{"start", TSAny(12u)}, {"end", TSAny(4096u)}}),
        TSAny{TSAny(1), TSAny("two"), TSAny(TSAnyMap{{"three", TSAny{}}})},
        nestedMaps(PackedValue::maxDepth),
    };
    for (const TSAny& value : values) {
        const TSAny back = packedRoundTrip(value);
        // Comparing types catches kinds whose JSON text could match, such as float and double or
        // int and unsigned.
        EXPECT_EQ(back.type(), value.type()) << packedJsonOf(value);
        EXPECT_EQ(packedJsonOf(back), packedJsonOf(value));
    }
    // Each integer kind stays its own type.
    EXPECT_NE(packedRoundTrip(TSAny(4000000000u)).peek<unsigned int>(), nullptr);
    // A negative long long stays a long long rather than narrowing to int.
    EXPECT_NE(packedRoundTrip(TSAny(-1LL)).peek<long long>(), nullptr);
}

TEST(PackedValue, WhatHasNoPackedFormOrDoesNotFitIsRefused) {
    float sample = 0.0f;
    const struct {
        const char* what;
        TSAny value;
        std::size_t room;
    } cases[] = {
        {"a callable", TSAny([] { return TSAny(); }), 512},
        {"a raw pointer", TSAny(&sample), 512},
        {"a callable inside a map", TSAny(TSAnyMap{{"f", TSAny([] { return TSAny(); })}}), 512},
        {"nesting beyond the bound", nestedMaps(PackedValue::maxDepth + 1), 512},
        {"text longer than the room", TSAny(std::string(600, 'x')), 512},
        {"a map one byte too large", TSAny(TSAnyMap{{"a", TSAny(1)}}), 1 + 4 + 4 + 1 + 1 + 4 - 1},
    };
    for (const auto& refused : cases) {
        // Sized to exactly the room under test, so pack sees that capacity and no more.
        std::vector<std::uint8_t> bytes(refused.room);
        EXPECT_EQ(PackedValue::pack(refused.value, bytes), 0u) << refused.what;
    }
    // This map takes 15 bytes: pack fills exactly that much here, and refuses with 14 in the table
    // above.
    std::vector<std::uint8_t> exact(1 + 4 + 4 + 1 + 1 + 4);
    EXPECT_EQ(PackedValue::pack(TSAny(TSAnyMap{{"a", TSAny(1)}}), exact), exact.size());
}

TEST(PackedValue, PackingAllocatesNothing) {
    const TSAny value(TSAnyMap{{"level", TSAny(0.5)}, {"name", TSAny(std::string(100, 'n'))},
                               {"list", TSAny{TSAny(1), TSAny(2)}}});
    std::array<std::uint8_t, 512> bytes{};
    // Counting starts after the value and buffer are built, so only pack's own allocations count,
    // including for the 100-character text.
    test::AllocationCounter counter;
    const std::size_t size = PackedValue::pack(value, bytes);
    EXPECT_EQ(counter.threadCount(), 0u);
    // More than 100 bytes shows that the long text was written and not skipped.
    EXPECT_GT(size, 100u);
}

} // namespace
} // namespace tessaron
