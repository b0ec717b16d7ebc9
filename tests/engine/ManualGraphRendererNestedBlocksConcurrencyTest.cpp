#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// A manual engine's block that runs another engine's block (a listener of one of its nodes calls
// "process"): a new "graph" for an engine whose block is anywhere on the thread would wait for that
// block, which is the caller's own. A hang here is the fault's symptom. A block of an engine whose
// block is already on the thread is refused, whichever way it comes: run again, the graph's
// buses and the engine's record of the graph in use would be the inner block's, and the outer one
// would go on over freed memory (a crash or a sanitizer's report is the symptom).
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
constexpr char nestedBlockRefusal[] = "Cannot run a block of this engine from inside one of its own blocks.";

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

// in -> split -> out, split -> timer (1 ms: a tick in every block of 256 frames), and the timer's
// ticks counted by "counter" through a data connection.
const char* const passingGraph = R"({"objectID": "passing",
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}},
              {"id": "counter", "type": "Tessaron.Counter"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "outputNode"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "timer"}],
    "dataConnections": [{"source": "timer/events/tick", "destination": "counter/actions/increment"}]})";

// Which event of which engine runs the nested blocks, and what else goes on meanwhile.
struct NestedCase {
    const char* name;
    // The event whose listener runs "process" on "looping": that engine's own tick, the count
    // its data connection delivers, or the tick of "middle", whose block looping's tick runs.
    const char* nestingURI;
    const char* nestingEvent;
    bool throughMiddle;
    // A control thread replaces looping's graph while its blocks run.
    bool graphReplaced;
};

void PrintTo(const NestedCase& nested, std::ostream* out) { *out << nested.name; }

class ManualGraphRendererNestedBlock : public ::testing::TestWithParam<NestedCase> {};

// The outer blocks pass their input to their output whole and answer true; every nested block of
// "looping" is refused with the error; "middle"'s own blocks, nested in looping's, run.
TEST_P(ManualGraphRendererNestedBlock, IsRefusedAndLeavesTheOuterBlockWhole) {
    const NestedCase& nested = GetParam();
    const TSAny passing = TSAny(TSAnyMap(passingGraph));
    for (const char* id : {"looping", "middle"}) {
        ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                            {"objectID", TSAny(id)},
                                            {"configuration", TSAny(TSAnyMap{{"graph", passing}})}})
                        .isSuccess());
    }
    HostBlock nestedInput(HostLayout::Mono, 1, 256);
    HostBlock nestedOutput(HostLayout::Mono, 1, 256);
    nestedInput.fill(0.5f);
    const TSAnyMap nestedParams = test::blockParameters(&nestedInput, &nestedOutput);
    std::mutex answersMutex;
    std::vector<std::string> nestedAnswers;
    std::vector<std::string> middleAnswers;
    // How many of the listener's own calls are under way on this thread: a nested block that ran
    // would tick again, and only the first level is asked for.
    static thread_local int depth = 0;
    const auto nest = [&](const char* id, std::vector<std::string>& answers) {
        ++depth;
        const std::string answer = errorOf(Tessaron::callAction(id, "process", nestedParams));
        --depth;
        const std::lock_guard<std::mutex> lock(answersMutex);
        answers.push_back(answer);
    };
    // Listening to every object, so that the listener outlives the replaced graphs.
    const Result<unsigned int> listener = Tessaron::addEventListener("*", "*", [&](const Event& event) {
        if (nested.throughMiddle && depth == 0 && event.objectURI == "tessaron.looping.passing.timer" &&
            event.eventName == "tick") {
            nest("middle", middleAnswers);
        }
        if (depth == (nested.throughMiddle ? 1 : 0) && event.objectURI == nested.nestingURI &&
            event.eventName == nested.nestingEvent) {
            nest("looping", nestedAnswers);
        }
    });
    ASSERT_TRUE(listener.isSuccess());

    std::atomic<bool> stop{false};
    std::atomic<unsigned int> replacements{0};
    std::thread control;
    if (nested.graphReplaced) {
        control = std::thread([&] {
            while (!stop.load()) {
                if (Tessaron::setValue("looping", "graph", passing).isSuccess()) {
                    replacements.fetch_add(1);
                }
            }
        });
    }
    HostBlock input(HostLayout::Mono, 1, 256);
    HostBlock output(HostLayout::Mono, 1, 256);
    const TSAnyMap params = test::blockParameters(&input, &output);
    unsigned int whole = 0;
    unsigned int blocks = 0;
    // At least 200 blocks, and with replacements until a few of them came during blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto moreBlocks = [&] {
        return blocks < 200 ||
               (nested.graphReplaced && replacements.load() < 20 && std::chrono::steady_clock::now() < deadline);
    };
    for (; moreBlocks(); ++blocks) {
        const float level = 0.25f + static_cast<float>(blocks % 7);
        input.fill(level);
        output.fill(-1.0f);
        const std::string answer = errorOf(Tessaron::callAction("looping", "process", params));
        if (answer == "<success>" && output.isFilledWith(level)) {
            ++whole;
        }
    }
    stop = true;
    if (control.joinable()) {
        control.join();
    }
    ASSERT_TRUE(Tessaron::removeEventListener("*", listener.value()).isSuccess());
    EXPECT_EQ(whole, blocks);
    ASSERT_FALSE(nestedAnswers.empty());
    EXPECT_EQ(std::vector<std::string>(nestedAnswers.size(), nestedBlockRefusal), nestedAnswers);
    if (nested.throughMiddle) {
        EXPECT_EQ(std::vector<std::string>(middleAnswers.size(), "<success>"), middleAnswers);
    }
    std::fprintf(stderr, "%zu nested blocks asked for, %u graphs replaced\n", nestedAnswers.size(),
                 replacements.load());
    for (const char* id : {"looping", "middle"}) {
        EXPECT_TRUE(Tessaron::destroyEngine(id).isSuccess());
    }
}

const NestedCase nestedCases[] = {
    {"FromItsOwnListener", "tessaron.looping.passing.timer", "tick", false, false},
    {"FromItsOwnListenerWhileItsGraphIsReplaced", "tessaron.looping.passing.timer", "tick", false, true},
    {"FromADataConnectionsDelivery", "tessaron.looping.passing.counter", "valueChanged", false, false},
    {"ThroughAnotherEnginesBlock", "tessaron.middle.passing.timer", "tick", true, false},
    {"ThroughAnotherEnginesBlockWhileItsGraphIsReplaced", "tessaron.middle.passing.timer", "tick", true, true},
};

INSTANTIATE_TEST_SUITE_P(Paths, ManualGraphRendererNestedBlock, ::testing::ValuesIn(nestedCases),
                         [](const ::testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaron
