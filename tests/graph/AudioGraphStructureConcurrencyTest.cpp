#include "tessaron/graph/AudioGraph.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphStructureConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;

// Faults seen on any thread, the first one kept for the message.
struct Faults {
    void add(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (count++ == 0) {
            first = what;
        }
    }
    std::mutex mutex;
    int count = 0;
    std::string first;
};

// Two editors each add a node of their own, feed it from "inputNode" (in -> a, in -> b), walk the
// graph and remove the node, while a third thread starts the graph, runs a block and stops it: an
// edit either ends before start reads the structure or is refused, and the block runs on what
// start saw.
TEST(AudioGraphStructureConcurrency, EditsAndWalksBesideStartsAndBlocksAreWholeOrRefused) {
    constexpr unsigned int meetings = 200;
    test::installTestNodeFactory();
    AudioGraph graph;
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> starts{0};
    std::atomic<unsigned int> editRounds{0};
    Faults faults;
    const auto expectRefusedWhileStarted = [&](const Result<TSAny>& answer, const char* what) {
        if (answer.isError() && answer.error().message.find("running") == std::string::npos &&
            answer.error().message.find("started") == std::string::npos) {
            faults.add(std::string(what) + ": " + answer.error().message);
        }
        return answer.isSuccess();
    };
    const auto edit = [&](const std::string& id) {
        while (!stop.load()) {
            if (!expectRefusedWhileStarted(graph.callAction("addNode", TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Passthrough")}}),
                                           "addNode")) {
                continue;
            }
            expectRefusedWhileStarted(graph.callAction("connect", TSAnyMap{{"sourceNode", TSAny("inputNode")},
                                                                          {"sourceBusIndex", TSAny(0)},
                                                                          {"destinationNode", TSAny(id)}}),
                                      "connect");
            if (graph.callAction("getState", TSAnyMap()).isError()) {
                faults.add("getState");
            }
            while (!expectRefusedWhileStarted(graph.callAction("removeNode", TSAnyMap{{"id", TSAny(id)}}), "removeNode") &&
                   !stop.load()) {
                std::this_thread::yield();
            }
            editRounds.fetch_add(1);
        }
    };
    std::thread a(edit, "a");
    std::thread b(edit, "b");
    std::thread runner([&] {
        test::PlanarBlock input(1, 64);
        while (!stop.load()) {
            if (graph.start().isError()) {
                faults.add("start");
                continue;
            }
            starts.fetch_add(1);
            // Only the graph's own nodes and the editors' may be in the order start built.
            if (graph.getNodeExecutionOrder().size() > 4) {
                faults.add("order of " + std::to_string(graph.getNodeExecutionOrder().size()) + " nodes");
            }
            static_cast<void>(graph.processBuffer(&input.buffer, nullptr));
            if (graph.stop().isError()) {
                faults.add("stop");
            }
            std::this_thread::yield();  // a window for the editors
        }
    });
    // Until the three have met often enough, however slow the build; the bound only ends a hang.
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while ((starts.load() < meetings || editRounds.load() < meetings) && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(10ms);
    }
    stop = true;
    a.join();
    b.join();
    runner.join();

    EXPECT_EQ(faults.count, 0) << faults.first;
    // The premise: the three met many times.
    EXPECT_GE(starts.load(), meetings);
    EXPECT_GE(editRounds.load(), meetings);
    // Each editor's last removal may have been cut short by the end.
    for (const char* id : {"a", "b"}) {
        static_cast<void>(graph.callAction("removeNode", TSAnyMap{{"id", TSAny(id)}}));
    }
    EXPECT_EQ(graph.getNodes().size(), 2u);
}

// Two threads start and stop the same graph: one start wins each time, and every stop answers
// for a start.
TEST(AudioGraphStructureConcurrency, StartsAndStopsFromTwoThreadsRunOneAtATime) {
    AudioGraph graph;
    std::atomic<int> balance{0};
    std::atomic<bool> stop{false};
    const auto cycle = [&] {
        while (!stop.load()) {
            if (graph.start().isSuccess()) {
                balance.fetch_add(1);
            }
            if (graph.stop().isSuccess()) {
                balance.fetch_sub(1);
            }
        }
    };
    std::thread first(cycle);
    std::thread second(cycle);
    std::this_thread::sleep_for(300ms);
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(balance.load(), graph.isRunning() ? 1 : 0);
}

} // namespace
} // namespace tessaron
