#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/AudioEngine.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ServerDevices.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Runs against the JACK server that the test script starts; the primary stream thread walks the
// secondary outputs on every block while this thread adds, removes and clears them.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioEngineAudioServerConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(AudioEngineAudioServerConcurrency, SecondaryOutputsComeAndGoWhileThePrimaryStreamFeedsThem) {
    test::ChildProcess first({"jack_thru"});
    test::installTestNodeFactory();
    // tone(0.5) -> out
    const auto graph = TessaronObjectFactory::createGraph(TSAnyMap(R"({"nodes":
        [{"id": "tone", "type": "Test.Constant", "config": {"value": 0.5}}],
        "connections": [{"sourceNode": "tone", "destinationNode": "outputNode"}]})"), nullptr);
    AudioEngine engine(AudioAPI::Jack, {});
    std::optional<SystemAudioDevice> thru;
    ASSERT_TRUE(test::waitUntil([&] { return (thru = test::findDevice(engine.getOutputDevices().value(), "jack_thru")).has_value(); }));
    ASSERT_TRUE(engine.start(*graph, {}).isSuccess());

    unsigned int expectedID = 1;
    for (int round = 0; round < 6; ++round) {
        const Result<unsigned int> added = engine.addSecondaryOutput(SecondaryOutputConfig{*thru, 0});
        ASSERT_TRUE(added.isSuccess()) << added.error().message;
        EXPECT_EQ(added.value(), expectedID++);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (round % 3 == 2) {
            engine.clearSecondaryOutputs();
        } else if (round % 3 == 1) {
            // Stopping with the output in place, then starting it again with the engine.
            ASSERT_TRUE(engine.stop().isSuccess());
            ASSERT_TRUE(engine.start(*graph, {}).isSuccess());
            ASSERT_TRUE(engine.removeSecondaryOutput(added.value()).isSuccess());
        } else {
            ASSERT_TRUE(engine.removeSecondaryOutput(added.value()).isSuccess());
        }
    }
    EXPECT_TRUE(engine.getSecondaryOutputs().empty());
    ASSERT_TRUE(engine.stop().isSuccess());
}

} // namespace
} // namespace tessaron
