#include "tessaron/sdk/Tessaron.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"

#include "support/ChildProcess.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/RemovalCounter.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

// A listener destroying an engine whose code is still running below it on the same thread. The
// engine must leave the store at once and be deleted only once that code has returned; run under
// AddressSanitizer, an early deletion shows as a use after free.
namespace tessaron {
namespace {

using test::errorOf;
using test::HostBlock;
using test::HostLayout;

[[maybe_unused]] const auto* const tessaronDestroyEngineFromInsideTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// in -> ticker -> out, and a node that emits on request
const char* const tickerGraph = R"({"objectID": "g",
    "nodes": [{"id": "ticker", "type": "Test.Ticker"}, {"id": "action", "type": "Test.Action"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "ticker"},
                    {"sourceNode": "ticker", "destinationNode": "outputNode"}]})";

TessaronObject* stored(const std::string& id) {
    const auto found = TessaronObjectStore::getInstance().findObjectByID(id);
    return found ? *found : nullptr;
}

// What the listener saw when it destroyed the engine.
struct InsideView {
    std::string answer = "<not called>";
    std::string secondAnswer;
    bool stillFound = true;
    int removals = -1;
};

class TessaronDestroyEngineFromInsideTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    static std::string createManualEngine(const std::string& id) {
        const Result<std::string> created = Tessaron::createEngine(
            {{"type", TSAny("Manual")},
             {"objectID", TSAny(id)},
             {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(tickerGraph))}})}});
        EXPECT_TRUE(created.isSuccess()) << (created.isError() ? created.error().message : "");
        return id;
    }

    // Listens to (listenedURI, eventName), destroys `doomedID` from the first event, then runs
    // the trigger and checks the engine was out of the store inside and deleted only afterwards:
    // by the time the trigger returns, or for a deletion handed off by a block, soon after on
    // another thread.
    void expectDeferredDestruction(const std::string& listenedURI, const std::string& eventName,
                                   const std::string& doomedID, const std::function<void()>& trigger,
                                   bool handedOff = false) {
        const TessaronObject* doomed = stored(doomedID);
        ASSERT_NE(doomed, nullptr) << doomedID;
        const int before = removals.count(doomed);
        InsideView inside;
        const Result<unsigned int> listener =
            Tessaron::addEventListener(listenedURI, eventName, [&inside, doomedID, doomed, before, this](const Event&) {
                if (inside.answer != "<not called>") {
                    return;
                }
                inside.answer = errorOf(Tessaron::destroyEngine(doomedID));
                inside.secondAnswer = errorOf(Tessaron::destroyEngine(doomedID));
                inside.stillFound = Tessaron::getValue(doomedID, "objectID").isSuccess();
                inside.removals = removals.count(doomed) - before;
            });
        ASSERT_TRUE(listener.isSuccess());

        trigger();

        EXPECT_EQ(inside.answer, "<success>");
        EXPECT_EQ(inside.secondAnswer, "Could not find engine with ID: " + doomedID);
        EXPECT_FALSE(inside.stillFound);
        EXPECT_EQ(inside.removals, 1) << "not out of the store at once, or deleted inside";
        if (handedOff) {
            ASSERT_TRUE(test::waitUntil([&] { return removals.count(doomed) - before == 2; }))
                << "not deleted by the hand-off thread";
            EXPECT_NE(removals.lastRemovalThread(doomed), std::this_thread::get_id());
        }
        EXPECT_EQ(removals.count(doomed) - before, 2) << "not deleted once the call returned";
        if (listenedURI == "*") {
            EXPECT_TRUE(Tessaron::removeEventListener("*", listener.value()).isSuccess());
        }
    }

    test::RemovalCounter removals;
    test::FacadeProbeEngines probes;
};

TEST_F(TessaronDestroyEngineFromInsideTest, ANodesEventDuringABlockDestroysItsEngineOnTheHandOffThreadAfterTheBlock) {
    // Through the facade, and on an engine pointer the host kept (no facade call around it).
    for (const bool throughFacade : {true, false}) {
        const std::string id = createManualEngine("desk");
        HostBlock input(HostLayout::Planar, 2, 256);
        input.fillRamps(1.0f);
        HostBlock output(HostLayout::Planar, 2, 256);
        output.fill(-1.0f);
        Result<TSAny> answer = makeErrorResult<TSAny>("not run");
        TessaronObject* engine = stored(id);
        expectDeferredDestruction("tessaron.desk.g.ticker", "tick", id, [&] {
            const TSAnyMap params = test::blockParameters(&input, &output);
            answer = throughFacade ? Tessaron::callAction(id, "process", params) : engine->callAction("process", params);
        }, true);
        ASSERT_TRUE(answer.isSuccess()) << throughFacade;
        EXPECT_TRUE(TSAny::convert<bool>(answer.value()));
        EXPECT_TRUE(output.equals(input)) << "the block did not finish";
    }
}

TEST_F(TessaronDestroyEngineFromInsideTest, AnEventRaisedByANodesActionDestroysItsEngineAfterTheAction) {
    const std::string id = createManualEngine("panel");
    expectDeferredDestruction("tessaron.panel.g.action", "tick", id, [] {
        EXPECT_TRUE(Tessaron::callAction("tessaron.panel.g.action", "emit", {{"event", TSAny("tick")}}).isSuccess());
    });
}

TEST_F(TessaronDestroyEngineFromInsideTest, AnEnginesOwnEventDestroysItOnceTheEmissionReturns) {
    struct Case {
        const char* name;
        bool globalListener;
        bool throughFacade;
    };
    for (const Case& c : {Case{"own listener, facade action", false, true},
                          Case{"own listener, emitted by the host", false, false},
                          Case{"global listener, facade action", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string id = probes.create();
        test::ProbeEngine& engine = test::FacadeProbeEngines::get(id);
        expectDeferredDestruction(c.globalListener ? "*" : id, c.globalListener ? "*" : "gone", id, [&] {
            if (c.throughFacade) {
                EXPECT_TRUE(Tessaron::callAction(id, "emit", {{"eventName", TSAny("gone")}}).isSuccess());
            } else {
                engine.emit("gone");  // no facade call: the emission alone holds the deletion back
            }
        });
    }
}

TEST_F(TessaronDestroyEngineFromInsideTest, AListenerDestroyingAnotherEngineDeletesItAfterTheCall) {
    const std::string witness = probes.create();
    const std::string other = createManualEngine("other");
    expectDeferredDestruction(witness, "ping", other, [&] {
        EXPECT_TRUE(Tessaron::callAction(witness, "emit", {{"eventName", TSAny("ping")}}).isSuccess());
    });
    EXPECT_NE(stored(witness), nullptr);
}

} // namespace
} // namespace tessaron
