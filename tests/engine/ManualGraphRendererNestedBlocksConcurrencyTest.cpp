#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

// A manual engine's block that runs another engine's block (a listener of one of its nodes calls
// "process"): a new "graph" for an engine whose block is anywhere on the thread would wait for that
// block, which is the caller's own. A hang here is the fault's symptom.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const manualGraphRendererNestedBlocksConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::HostBlock;
using test::HostLayout;

// in -> timer, ticking on the first block
const char* const timedGraph = R"({"objectID": "timed",
    "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1000, "fireOnStart": true}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";
const char* const replacementGraph = R"({"objectID": "replacement",
    "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";
constexpr char ownBlockRefusal[] = "Cannot set the audio graph from inside one of its own blocks.";

void createTimedEngine(const std::string& id) {
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny(id)},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(timedGraph))}})}})
                    .isSuccess());
}

std::string graphOf(const std::string& id) {
    const Result<TSAny> graph = Tessaron::getValue(id, "graph");
    return graph.isSuccess() ? TSAny::convert<std::string>(graph.value()) : graph.error().message;
}

// Engine "outer"'s block runs engine "inner"'s block from its timer's listener; inner's listener
// then sets a graph on outer (on the chain, refused) and on inner (its own block, refused), and
// outer's listener, once inner's block is over, sets a graph on inner (off the chain, accepted).
TEST(ManualGraphRendererNestedBlocks, AGraphIsRefusedWhileItsEngineHasABlockAnywhereOnTheThread) {
    createTimedEngine("outer");
    createTimedEngine("inner");
    HostBlock input(HostLayout::Mono, 1, 256);
    const TSAnyMap params = test::blockParameters(&input, nullptr);
    const TSAny replacement = TSAny(TSAnyMap(replacementGraph));

    std::string innerBlock;
    std::string outerFromInner;
    std::string innerFromInner;
    std::string innerFromOuter;
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.inner.timed.timer", "tick", [&](const Event&) {
                    outerFromInner = errorOf(Tessaron::setValue("outer", "graph", replacement));
                    innerFromInner = errorOf(Tessaron::setValue("inner", "graph", replacement));
                }).isSuccess());
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.outer.timed.timer", "tick", [&](const Event&) {
                    innerBlock = errorOf(Tessaron::callAction("inner", "process", params));
                    innerFromOuter = errorOf(Tessaron::setValue("inner", "graph", replacement));
                }).isSuccess());

    // On a thread of its own, so that a block waiting for itself fails the test instead of hanging
    // it: that thread is then left behind.
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outerBlock = answer->get_future();
    std::thread([answer, &params] { answer->set_value(errorOf(Tessaron::callAction("outer", "process", params))); })
        .detach();
    ASSERT_EQ(outerBlock.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a block waits for an enclosing block on its own thread";
    EXPECT_EQ(outerBlock.get(), "<success>");
    EXPECT_EQ(innerBlock, "<success>");
    EXPECT_EQ(outerFromInner, ownBlockRefusal);
    EXPECT_EQ(innerFromInner, ownBlockRefusal);
    EXPECT_EQ(innerFromOuter, "<success>");
    EXPECT_EQ(graphOf("outer"), "timed");
    EXPECT_EQ(graphOf("inner"), "replacement");
}

} // namespace
} // namespace tessaron
