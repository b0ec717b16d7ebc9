#include "tessaron/core/TSAny.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/CostRatio.h"
#include "support/GainGraphCommand.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"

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

} // namespace
} // namespace tessaron
