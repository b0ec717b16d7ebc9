#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

class TestEmitter : public EventEmitter {
public:
    using EventEmitter::emitEvent;
};

// Records "<label>:<event name>" for every call.
class CallLog {
public:
    EventEmitter::Listener listener(const std::string& label) {
        return [this, label](const std::string& eventName, const TSAny&) { calls.push_back(label + ":" + eventName); };
    }
    std::vector<std::string> calls;
};

TEST(EventEmitter, ListenerIDsCountFromOnePerEmitterWhateverTheName) {
    TestEmitter first;
    TestEmitter second;
    EXPECT_EQ(first.addEventListener("tick", [](const std::string&, const TSAny&) {}), 1u);
    EXPECT_EQ(first.addEventListener("*", [](const std::string&, const TSAny&) {}), 2u);
    EXPECT_EQ(second.addEventListener("end", [](const std::string&, const TSAny&) {}), 1u);
    EXPECT_EQ(first.addEventListener("tick", [](const std::string&, const TSAny&) {}), 3u);
}

TEST(EventEmitter, NamedListenersRunInIDOrderThenWildcardListenersWithTheEventsOwnName) {
    TestEmitter emitter;
    CallLog log;
    emitter.addEventListener("tick", log.listener("1"));
    emitter.addEventListener("*", log.listener("2"));
    emitter.addEventListener("tick", log.listener("3"));
    emitter.addEventListener("*", log.listener("4"));

    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:tick", "3:tick", "2:tick", "4:tick"}));

    log.calls.clear();
    emitter.emitEvent("end", TSAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2:end", "4:end"}));
}

TEST(EventEmitter, ListenersReceiveTheEmittedData) {
    TestEmitter emitter;
    int received = 0;
    emitter.addEventListener("value", [&](const std::string&, const TSAny& data) { received = TSAny::convert<int>(data); });
    emitter.emitEvent("value", TSAny(42));
    EXPECT_EQ(received, 42);
}

TEST(EventEmitter, RemovalFindsAnyNameAndAnswersFalseForUnknownOrRemovedIDs) {
    TestEmitter emitter;
    CallLog log;
    emitter.addEventListener("tick", log.listener("1"));
    const unsigned int wildcard = emitter.addEventListener("*", log.listener("2"));

    EXPECT_FALSE(emitter.removeEventListener(7));
    EXPECT_TRUE(emitter.removeEventListener(wildcard));
    EXPECT_FALSE(emitter.removeEventListener(wildcard));
    EXPECT_TRUE(emitter.removeEventListener(1));

    emitter.emitEvent("tick", TSAny());
    EXPECT_TRUE(log.calls.empty());
    // IDs are never reused.
    EXPECT_EQ(emitter.addEventListener("tick", log.listener("3")), 3u);
}

TEST(EventEmitter, RemovingAnEmptyEmittersListenerAnswersFalse) {
    TestEmitter emitter;
    EXPECT_FALSE(emitter.removeEventListener(1));
    emitter.emitEvent("tick", TSAny());
}

TEST(EventEmitter, AListenerRemovedByAnEarlierListenerOfTheSameEmissionIsNotCalled) {
    TestEmitter emitter;
    CallLog log;
    auto captured = std::make_unique<int>(5);
    unsigned int second = 0;
    emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        log.calls.push_back("1");
        emitter.removeEventListener(second);
        captured.reset(); // what the removed listener uses may go now
    });
    second = emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        log.calls.push_back("2:" + std::to_string(*captured));
    });
    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(log.calls, std::vector<std::string>{"1"});
}

TEST(EventEmitter, AListenerCanRemoveItselfWithoutWaitingForItself) {
    TestEmitter emitter;
    int calls = 0;
    unsigned int self = 0;
    self = emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        ++calls;
        EXPECT_TRUE(emitter.removeEventListener(self));
    });
    emitter.emitEvent("tick", TSAny());
    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(calls, 1);
}

TEST(EventEmitter, AListenerAddedDuringAnEmissionHearsFromTheNextEmissionOn) {
    TestEmitter emitter;
    CallLog log;
    bool added = false;
    emitter.addEventListener("tick", [&](const std::string&, const TSAny&) {
        log.calls.push_back("1");
        if (!added) {
            added = true;
            emitter.addEventListener("tick", log.listener("2"));
        }
    });
    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(log.calls, std::vector<std::string>{"1"});
    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1", "1", "2:tick"}));
}

TEST(EventEmitter, AListenersExceptionLeavesEmitEventAndTheListenerCanStillBeRemoved) {
    TestEmitter emitter;
    const unsigned int failing = emitter.addEventListener(
        "tick", [](const std::string&, const TSAny&) { throw std::runtime_error("listener failed"); });
    EXPECT_THROW(emitter.emitEvent("tick", TSAny()), std::runtime_error);
    // Would wait forever if the failed call were still counted as running.
    EXPECT_TRUE(emitter.removeEventListener(failing));
    emitter.emitEvent("tick", TSAny());
}

TEST(EventEmitter, DestructionDropsListenersWithoutCallingThem) {
    auto token = std::make_shared<int>(0);
    int calls = 0;
    {
        TestEmitter emitter;
        emitter.addEventListener("*", [token, &calls](const std::string&, const TSAny&) { ++calls; });
        emitter.addEventListener("tick", [token, &calls](const std::string&, const TSAny&) { ++calls; });
        EXPECT_EQ(token.use_count(), 3);
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(calls, 0);
}

TEST(EventEmitter, EmissionAllocatesNothing) {
    TestEmitter emitter;
    int calls = 0;
    emitter.addEventListener("tick", [&calls](const std::string&, const TSAny&) { ++calls; });
    emitter.addEventListener("*", [&calls](const std::string&, const TSAny&) { ++calls; });
    const std::string tick = "tick";
    const std::string other = "other";
    const TSAny data(1.5f);
    emitter.emitEvent(tick, data); // first use of this thread's state

    test::AllocationCounter allocations;
    for (int i = 0; i < 100; ++i) {
        emitter.emitEvent(tick, data);
        emitter.emitEvent(other, data);
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    EXPECT_EQ(calls, 2 + 300);
}

} // namespace
} // namespace tessaron
