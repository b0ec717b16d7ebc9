/*
 * Tests EventEmitter through TestEmitter and CallLog. TestEmitter only makes emitEvent callable
 * from the tests, and CallLog's listeners append "label:event" to one shared vector so each test
 * can compare the exact order of calls. The tests pin down how listener IDs are numbered per
 * emitter, the order of dispatch (named listeners by ID, then "*" listeners), removal by ID under
 * any name, and what an emission does when its listeners add or remove listeners while it runs.
 * Later tests check that adding and removing cost the same at any listener count, that exceptions
 * leave emitEvent, that destruction releases listeners without calling them, and that a warmed-up
 * emission allocates nothing.
 */
#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include "support/AllocationCounter.h"
#include "support/CostRatio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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
        // The lambda captures this, so the CallLog must outlive every emission that can reach the
        // listener; the label is copied into the lambda, so the caller's string may go.
        return [this, label](const std::string& eventName, const TSAny&) { calls.push_back(label + ":" + eventName); };
    }
    std::vector<std::string> calls;
};

// One counter per emitter serves every name, "*" included: first hands out 1, 2 and 3 across
// "tick", "*" and "tick", while second starts again at 1.
TEST(EventEmitter, ListenerIDsCountFromOnePerEmitterWhateverTheName) {
    TestEmitter first;
    TestEmitter second;
    EXPECT_EQ(first.addEventListener("tick", [](const std::string&, const TSAny&) {}), 1u);
    EXPECT_EQ(first.addEventListener("*", [](const std::string&, const TSAny&) {}), 2u);
    EXPECT_EQ(second.addEventListener("end", [](const std::string&, const TSAny&) {}), 1u);
    EXPECT_EQ(first.addEventListener("tick", [](const std::string&, const TSAny&) {}), 3u);
}

// The IDs are 1 (tick), 2 (*), 3 (tick) and 4 (*); "tick" calls 1 and 3, then 2 and 4 with the
// real event name; "end" has no named listener, so only 2 and 4 run.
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
    // TSAny::convert<int> reads back the int that TSAny(42) stored, so received proves the data
    // reached the listener.
    emitter.addEventListener("value", [&](const std::string&, const TSAny& data) { received = TSAny::convert<int>(data); });
    emitter.emitEvent("value", TSAny(42));
    EXPECT_EQ(received, 42);
}

TEST(EventEmitter, RemovalFindsAnyNameAndAnswersFalseForUnknownOrRemovedIDs) {
    TestEmitter emitter;
    CallLog log;
    emitter.addEventListener("tick", log.listener("1"));
    const unsigned int wildcard = emitter.addEventListener("*", log.listener("2"));

    // 7 was never handed out; then the same wildcard ID works once and fails the second time, and
    // the "tick" listener is found by its plain number 1.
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
    // An emitter with no listeners at all: removal answers false and an emission with nothing to
    // call just returns.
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
        // This runs before listener 2 in the same emission; after it, captured is null, so calling
        // listener 2 would dereference a freed int. The expected log therefore holds only "1".
        emitter.removeEventListener(second);
        captured.reset(); // what the removed listener uses may go now
    });
    // second is 0 until this assignment; listener 1 captures it by reference and reads it only
    // during the emission, after the ID is set.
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
        // The removal is made from inside the very call being removed and must return true at
        // once; the second emission then finds no listener, so calls stays 1.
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
            // The guard adds listener 2 once. The running emission does not call it; the second
            // emission runs 1, then 2, and 1 adds nothing more.
            emitter.addEventListener("tick", log.listener("2"));
        }
    });
    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(log.calls, std::vector<std::string>{"1"});
    emitter.emitEvent("tick", TSAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1", "1", "2:tick"}));
}

// Listener 3 takes itself, its neighbours and the last listener out and adds one: the emission
// standing on it still reaches the listeners after it that remain, and the "*" listeners. A name
// whose only listener removes itself goes, and the listener added to it meanwhile starts with the
// next emission.
TEST(EventEmitter, AnEmissionGoesOnPastListenersRemovedAroundTheOneItStandsOn) {
    TestEmitter emitter;
    CallLog log;
    std::vector<unsigned int> ids;
    for (int i = 1; i <= 8; ++i) {
        // ids[0..7] become IDs 1..8. i is captured by value so that each listener keeps its own
        // number, and ids by reference so that listener 3 sees the full vector.
        ids.push_back(emitter.addEventListener("tick", [&, i](const std::string&, const TSAny&) {
            log.calls.push_back(std::to_string(i));
            // The removal's result guards the block: only the call that really removes ID 3 goes
            // on to remove IDs 4, 6 and 8 and to add "new", which gets ID 11 after "*" (9) and
            // "solo" (10).
            if (i == 3 && emitter.removeEventListener(ids[2])) {
                for (const unsigned int removed : {ids[3], ids[5], ids[7]}) {
                    EXPECT_TRUE(emitter.removeEventListener(removed));
                }
                emitter.addEventListener("tick", log.listener("new"));
            }
        }));
    }
    emitter.addEventListener("*", log.listener("*"));
    unsigned int solo = 0;
    solo = emitter.addEventListener("solo", [&](const std::string&, const TSAny&) {
        log.calls.push_back("solo");
        EXPECT_TRUE(emitter.removeEventListener(solo));
        emitter.addEventListener("solo", log.listener("next solo"));
    });

    emitter.emitEvent("tick", TSAny());
    // 5 and 7 still run after 3 is gone, because the emission steps past the removed IDs 4, 6 and
    // 8; "new" is skipped until the next emission.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1", "2", "3", "5", "7", "*:tick"}));
    log.calls.clear();
    emitter.emitEvent("tick", TSAny());
    // "new" has ID 11, so it runs after the tick listeners 5 and 7 and before the wildcard.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1", "2", "5", "7", "new:tick", "*:tick"}));

    log.calls.clear();
    emitter.emitEvent("solo", TSAny());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"solo", "*:solo"}));
    log.calls.clear();
    emitter.emitEvent("solo", TSAny());
    // "next solo" was added while "solo" was removing itself; it is heard only now, and the
    // wildcard follows it both times.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"next solo:solo", "*:solo"}));
}

// Names added in a shuffled order, some of them prefixes of others, half of them removed again:
// each emission finds exactly its own name's listeners.
TEST(EventEmitter, ManyNamesEachReachOnlyTheirOwnListeners) {
    TestEmitter emitter;
    constexpr int names = 2000;
    std::vector<int> order(names);
    for (int i = 0; i < names; ++i) {
        order[i] = i;
    }
    // The fixed seed 7 makes the shuffle the same on every run, while the insertion order still
    // differs from the numeric order of the names.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<std::string> heard;
    std::vector<unsigned int> ids(names);
    for (const int i : order) {
        ids[i] = emitter.addEventListener("n" + std::to_string(i), [&heard, i](const std::string& eventName, const TSAny&) {
            heard.push_back(std::to_string(i) + ":" + eventName);
        });
    }
    for (const int i : order) {
        if (i % 2 == 1) {
            // Every odd name loses its only listener, so those names must reach nobody afterwards.
            ASSERT_TRUE(emitter.removeEventListener(ids[i]));
        }
    }
    // i goes up to names inclusive: n2000 was never added and, like the odd names, must reach no
    // one.
    for (int i = 0; i <= names; ++i) {
        heard.clear();
        const std::string name = "n" + std::to_string(i);
        emitter.emitEvent(name, TSAny());
        const bool kept = i < names && i % 2 == 0;
        EXPECT_EQ(heard, kept ? std::vector<std::string>{std::to_string(i) + ":" + name} : std::vector<std::string>())
            << name;
    }
}

// Adding and removing a listener costs the same however many the emitter holds: N listeners
// added to one emitter, under one name or each under its own, then taken out oldest or newest
// first, against one listener added to and removed from each of N emitters.
TEST(EventEmitter, AddingAndRemovingCostsTheSameAtAnyListenerCount) {
    constexpr unsigned int listeners = 20000;
    struct Case {
        const char* name;
        bool ownNames;
        bool newestFirst;
    };
    const Case cases[] = {
        {"one name, oldest first", false, false},
        {"one name, newest first", false, true},
        {"own names, oldest first", true, false},
        {"own names, newest first", true, true},
    };
    std::vector<std::string> names;
    for (unsigned int i = 0; i < listeners; ++i) {
        names.push_back("event" + std::to_string(i));
    }
    const auto listener = [](const std::string&, const TSAny&) {};
    // The baseline: 20000 emitters each add one listener and remove ID 1, so no operation ever
    // meets an emitter holding more than one listener.
    const double spread = test::fastestSeconds(
        [&] {
            std::vector<std::unique_ptr<TestEmitter>> emitters;
            for (unsigned int i = 0; i < listeners; ++i) {
                emitters.push_back(std::make_unique<TestEmitter>());
                emitters.back()->addEventListener(names[i], listener);
            }
            for (const auto& emitter : emitters) {
                emitter->removeEventListener(1);
            }
        },
        3);
    for (const Case& testCase : cases) {
        const double together = test::fastestSeconds(
            [&] {
                TestEmitter emitter;
                for (unsigned int i = 0; i < listeners; ++i) {
                    // With ownNames false, all 20000 listeners share names[0]; otherwise each has
                    // its own name.
                    emitter.addEventListener(names[testCase.ownNames ? i : 0], listener);
                }
                for (unsigned int i = 0; i < listeners; ++i) {
                    // The IDs are 1..20000 in the order they were added, so listeners - i walks
                    // from 20000 down to 1 (newest first) and i + 1 walks up from 1 (oldest
                    // first).
                    emitter.removeEventListener(testCase.newestFirst ? listeners - i : i + 1);
                }
            },
            3);
        // Each single-emitter case must stay within the shared limit relative to the baseline, so
        // an add or remove whose cost grows with the listeners already held fails here.
        EXPECT_LT(together / spread, test::costRatioLimit) << testCase.name;
    }
}

TEST(EventEmitter, AListenersExceptionLeavesEmitEventAndTheListenerCanStillBeRemoved) {
    TestEmitter emitter;
    const unsigned int failing = emitter.addEventListener(
        "tick", [](const std::string&, const TSAny&) { throw std::runtime_error("listener failed"); });
    // The listener's runtime_error reaches the caller of emitEvent as it was thrown.
    EXPECT_THROW(emitter.emitEvent("tick", TSAny()), std::runtime_error);
    // Would wait forever if the failed call were still counted as running.
    EXPECT_TRUE(emitter.removeEventListener(failing));
    // After the removal, the emission has nothing to call and must not throw.
    emitter.emitEvent("tick", TSAny());
}

TEST(EventEmitter, DestructionDropsListenersWithoutCallingThem) {
    auto token = std::make_shared<int>(0);
    int calls = 0;
    {
        TestEmitter emitter;
        emitter.addEventListener("*", [token, &calls](const std::string&, const TSAny&) { ++calls; });
        emitter.addEventListener("tick", [token, &calls](const std::string&, const TSAny&) { ++calls; });
        // 3 counts the local token plus the copy in each of the two stored listeners.
        EXPECT_EQ(token.use_count(), 3);
    }
    // Back to 1 once the emitter's scope ends, so both stored listeners were destroyed, and calls
    // stays 0, so neither was invoked on the way.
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
    // The names and the data are built before counting starts, so their own allocations are not
    // charged to emission.
    const TSAny data(1.5f);
    emitter.emitEvent(tick, data); // first use of this thread's state

    // Counting starts only after the warm-up emission, so only the 200 emissions in the loop are
    // measured.
    test::AllocationCounter allocations;
    for (int i = 0; i < 100; ++i) {
        emitter.emitEvent(tick, data);
        emitter.emitEvent(other, data);
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    // 2 for the warm-up ("tick" plus "*"), then 3 per iteration: 2 for "tick" and 1 for "other",
    // which only the wildcard hears, so 100 × 3 = 300.
    EXPECT_EQ(calls, 2 + 300);
}

} // namespace
} // namespace tessaron
