/*
 * Tests PropertyRegistry under concurrent use. Two threads reading one property through a value
 * delegate must be inside that delegate at the same time, so neither waits for the other's lookup.
 * A property whose getter and setter work over a stored text must read as one whole text while two
 * threads write it and a third keeps registering other properties.
 */
#include "tessaron/core/PropertyRegistry.h"
#include "tessaron/core/PropertyRegistryValueDelegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tessaron {
namespace {

// Answers only once both reading threads are inside it (or after a generous deadline), so the two
// delegate lookups of the same name overlap.
class MeetingDelegate : public PropertyRegistryValueDelegate {
public:
    // Each caller counts itself in, then yields until two callers are inside or ten seconds pass,
    // and answers the count. If the lookups ran one after the other, the first would answer 1
    // after the deadline.
    Result<TSAny> getValue(const std::string&) override {
        inside.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return makeSuccessResult<TSAny>(TSAny(inside.load()));
    }
    std::atomic<int> inside{0};
};

TEST(PropertyRegistryConcurrency, TwoThreadsReadingTheSamePropertyDoNotSeeEachOthersLookup) {
    MeetingDelegate delegate;
    PropertyRegistry registry;
    registry.setValueDelegate(&delegate);
    // Registered with an empty map: no getter, setter or value of its own.
    registry.registerProperty("level", TSAnyMap{});

    // Both start as errors, so a thread that never assigned its result fails the test with "not
    // read".
    Result<TSAny> first = makeErrorResult<TSAny>("not read");
    Result<TSAny> second = makeErrorResult<TSAny>("not read");
    std::thread a([&] { first = registry.getValue("level"); });
    std::thread b([&] { second = registry.getValue("level"); });
    a.join();
    b.join();

    ASSERT_TRUE(first.isSuccess()) << first.error().message;
    ASSERT_TRUE(second.isSuccess()) << second.error().message;
    EXPECT_EQ(TSAny::convert<int>(first.value()), 2);
    EXPECT_EQ(TSAny::convert<int>(second.value()), 2);
}

// A getter and a setter over a stored text, used on two threads while a third registers another
// property: every read is one whole text.
TEST(PropertyRegistryConcurrency, AStoredValueIsReadWholeWhileAnotherThreadWritesIt) {
    // Two distinct 64-character texts, so any mixed read matches neither.
    const std::string first(64, 'a');
    const std::string second(64, 'b');
    PropertyRegistry registry;
    registry.storeValue("title", TSAny(first));
    // The getter and setter go back into the same registry through storedValue and storeValue.
    registry.registerProperty("title", TSAnyMap{{"getter", TSAny(TSAny::Getter([&registry] { return registry.storedValue("title"); }))},
                                                {"setter", TSAny(TSAny::Setter([&registry](const TSAny& value) {
                                                     registry.storeValue("title", value);
                                                 }))}});
    std::atomic<int> torn{0};
    const auto writeAndRead = [&](const std::string& text) {
        for (int round = 0; round < 20000; ++round) {
            EXPECT_TRUE(registry.setValue("title", TSAny(text)).isSuccess());
            const std::string read = TSAny::convert<std::string>(registry.getValue("title").value());
            if (read != first && read != second) {
                ++torn;
            }
        }
    };
    std::thread a(writeAndRead, first);
    std::thread b(writeAndRead, second);
    // Cycles through eight names, other0 to other7, so most calls register a name that already
    // exists.
    std::thread registering([&] {
        for (int round = 0; round < 2000; ++round) {
            registry.registerProperty("other" + std::to_string(round % 8), TSAnyMap{{"value", TSAny(round)}});
        }
    });
    a.join();
    b.join();
    registering.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace tessaron
