#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/CostRatio.h"
#include "support/GainGraphCommand.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TimerCounterCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphSizeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::GainGraphShape;

// Builds, through a network client's JSON-RPC "createEngine", one Manual engine per share of the
// gains, runs one block through each (formats negotiated, buffers shared) and destroys them.
void buildRunAndDestroy(TessaronJSONRPC& rpc, GainGraphShape shape, unsigned int gains, unsigned int engines) {
    test::HostBlock input(test::HostLayout::Mono, 1, 256);
    test::HostBlock output(test::HostLayout::Mono, 1, 256);
    input.fill(0.5f);
    std::vector<std::string> ids;
    for (unsigned int e = 0; e < engines; ++e) {
        ids.push_back("sized" + std::to_string(e));
        const std::string reply = rpc.processCommand(test::gainGraphCommand(ids.back(), shape, gains / engines));
        ASSERT_NE(reply.find(R"("result":")" + ids.back() + '"'), std::string::npos) << reply.substr(0, 200);
    }
    for (const std::string& id : ids) {
        output.fill(0.0f);
        const Result<TSAny> processed = Tessaron::callAction(id, "process", test::blockParameters(&input, &output));
        ASSERT_TRUE(processed.isSuccess() && TSAny::convert<bool>(processed.value())) << id;
        // A chain of gains of 1 hands the input on.
        EXPECT_TRUE(shape == GainGraphShape::FanIn || output.isFilledWith(0.5f)) << id;
    }
    for (const std::string& id : ids) {
        ASSERT_TRUE(Tessaron::destroyEngine(id).isSuccess()) << id;
    }
}

// One command of many nodes holds the control lock that every client waits on: it may cost only
// what the same nodes cost in many small graphs. A chain in order and listed from its end (each
// connection's destination then already reaches far), and a fan-out of the input node into
// Mixers (many connections on one bus, Mixers with every input fed).
TEST(AudioGraphSizeTest, OneGraphOfManyNodesCostsWhatManySmallGraphsOfAsManyNodesCost) {
    constexpr unsigned int gains = 2000;
    constexpr unsigned int smallGraphs = 50;
    TessaronJSONRPC rpc(TessaronJSONRPC::CommandSource::Network);
    for (const GainGraphShape shape : {GainGraphShape::Chain, GainGraphShape::ReversedChain, GainGraphShape::FanIn}) {
        const double ratio = test::costRatio([&] { buildRunAndDestroy(rpc, shape, gains, 1); },
                                             [&] { buildRunAndDestroy(rpc, shape, gains, smallGraphs); }, 3);
        EXPECT_LT(ratio, test::costRatioLimit) << "shape " << static_cast<int>(shape);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A data fan-out: one Timer whose "tick" drives N Counters costs, built by one command and
// destroyed, no more than N Timer-Counter pairs (twice the nodes, as many data connections), so
// neither the Timer's listeners nor the graph's data connections cost more each the more there are.
TEST(AudioGraphSizeTest, OneTimerDrivingManyCountersCostsWhatAsManyTimerCounterPairsCost) {
    constexpr unsigned int counters = 200;
    TessaronJSONRPC rpc(TessaronJSONRPC::CommandSource::Network);
    const auto buildAndDestroy = [&rpc](test::TimerCounterShape shape) {
        const std::string reply = rpc.processCommand(test::timerCounterCommand("fan", shape, counters));
        ASSERT_NE(reply.find(R"("result":"fan")"), std::string::npos) << reply.substr(0, 200);
        ASSERT_TRUE(Tessaron::destroyEngine("fan").isSuccess());
    };
    const double ratio = test::costRatio([&] { buildAndDestroy(test::TimerCounterShape::FanOut); },
                                         [&] { buildAndDestroy(test::TimerCounterShape::Pairs); }, 3);
    EXPECT_LT(ratio, test::costRatioLimit);
}

// Data connections added one at a time to a built graph by its "addConnection" action each cost
// the same however many the graph holds: N from a Timer's events of N names to a Counter, against
// N each removed right after it was added.
TEST(AudioGraphSizeTest, DataConnectionsAddedOneAtATimeCostTheSameEachAtAnyCount) {
    constexpr unsigned int connections = 1000;
    const std::string graph = "tessaron.grown.main";
    const auto addConnection = [&graph](unsigned int i) {
        const Result<TSAny> added = Tessaron::callAction(
            graph, "addConnection",
            TSAnyMap{{"source", TSAny("t/events/e" + std::to_string(i))}, {"destination", TSAny("c/actions/increment")}});
        EXPECT_TRUE(added.isSuccess());
        return added.isSuccess() ? TSAny::convert<std::string>(added.value()) : std::string();
    };
    const auto inGraph = [](const auto& work) {
        const Result<std::string> created = Tessaron::createEngine(TSAnyMap(
            R"({"type":"Tessaron.Manual","objectID":"grown","configuration":{"graph":{"objectID":"main","nodes":[)"
            R"({"type":"Tessaron.Timer","objectID":"t"},{"type":"Tessaron.Counter","objectID":"c"}]}}})"));
        ASSERT_TRUE(created.isSuccess()) << created.error().message;
        work();
        ASSERT_TRUE(Tessaron::destroyEngine("grown").isSuccess());
    };
    const double ratio = test::costRatio(
        [&] {
            inGraph([&] {
                for (unsigned int i = 0; i < connections; ++i) {
                    addConnection(i);
                }
            });
        },
        [&] {
            inGraph([&] {
                for (unsigned int i = 0; i < connections; ++i) {
                    const std::string id = addConnection(i);
                    EXPECT_TRUE(Tessaron::callAction(graph, "removeConnection", TSAnyMap{{"id", TSAny(id)}}).isSuccess());
                }
            });
        },
        3);
    EXPECT_LT(ratio, test::costRatioLimit);
}

} // namespace
} // namespace tessaron
