#include "tessaron/core/TSAny.h"
#include "tessaron/core/TessaronObject.h"

#include "support/AllocationCounter.h"
#include "support/OverlappingEmissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace tessaron {
namespace {

class EmittingObject : public TessaronObject {
public:
    EmittingObject() : TessaronObject("node") {}

    void emitTick() { emitEvent("tick", TSAny()); }
};

// The published URI an emission on this thread took when it began, and its text then.
thread_local const std::string* uriAtStart = nullptr;
thread_local std::string uriTextAtStart;

// Emissions of one object overlap without end (two threads emitting it) while a control thread
// renames it or changes its listeners. What the emissions may read (replaced URI texts, listener
// tables) is freed once the emissions that could read it have ended: what stays live is bounded by
// the changes of the last few hand-overs, not by all of them. Each emission still reads at its end
// the URI text it took when it began.
TEST(TessaronObjectConcurrency, WhatEmissionsMayReadIsFreedWhileTheyOverlap) {
    struct Case {
        const char* name;
        std::function<void(EmittingObject&, int)> change;
    };
    const Case cases[] = {
        {"renames", [](EmittingObject& object, int i) { object.setObjectID("renamed-object-" + std::to_string(i)); }},
        {"listeners",
         [](EmittingObject& object, int) {
             object.removeEventListener(object.addEventListener("other", [](const std::string&, const TSAny&) {}));
         }},
    };
    constexpr int handOvers = 100;
    constexpr int changesPerHandOver = 200;
    for (const Case& testCase : cases) {
        EmittingObject object;
        object.setObjectID("object");
        object.addEventListener("tick", [&object](const std::string&, const TSAny&) {
            uriAtStart = &object.getPublishedURI();
            uriTextAtStart = *uriAtStart;
        });
        std::atomic<int> checked{0};
        {
            test::OverlappingEmissions emissions(object, [&object] { object.emitTick(); });
            // After the helper's listener, which holds each emission: runs as the emission ends.
            object.addEventListener("*", [&checked](const std::string&, const TSAny&) {
                if (uriAtStart != nullptr) {
                    EXPECT_EQ(*uriAtStart, uriTextAtStart);
                    uriAtStart = nullptr;
                    ++checked;
                }
            });
            test::AllocationCounter counter;
            std::size_t allocationsInChanges = 0;
            for (int handOver = 0; handOver < handOvers; ++handOver) {
                const std::size_t before = counter.processCount();
                for (int i = 0; i < changesPerHandOver; ++i) {
                    testCase.change(object, handOver * changesPerHandOver + i);
                }
                allocationsInChanges += counter.processCount() - before;
                emissions.handOver();
            }
            // At most what the changes of the last four hand-overs replaced waits for emissions that
            // could read it (two in flight, one of them just let go); keeping all would be 100.
            const double perChange = static_cast<double>(allocationsInChanges) / (handOvers * changesPerHandOver);
            EXPECT_LT(static_cast<double>(counter.processLiveCount()), 10 * changesPerHandOver * perChange)
                << testCase.name;
        }
        EXPECT_GE(checked.load(), handOvers - 1) << testCase.name;
    }
}

} // namespace
} // namespace tessaron
