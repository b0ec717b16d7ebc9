/*
 * Checks AudioEngine on a live JACK server: a constant 0.5 tone graph plays to the primary device
 * "system" and, through a secondary output, to a jack_thru client whose ports a separate AudioIO
 * input stream reads with PeakListener. The secondary output is added before start, so start opens
 * it together with the primary stream. The test also checks the error texts of a second start and
 * a second stop, and that the secondary output stays registered across stop and restart.
 */
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/AudioEngine.h"
#include "tessaron/engine/AudioIO.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ServerDevices.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

// Runs against the JACK server that the test script starts (device "system", 48 kHz).
namespace tessaron {
namespace {

// Registered at static initialization so the SDK is set up before any test runs; the pointer is
// kept only to make the call.
[[maybe_unused]] const auto* const audioEngineAudioServerTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Keeps the largest input sample it hears.
struct PeakListener {
    // Both fields are atomic because the stream callback writes them while the test thread polls
    // peak.
    std::atomic<float> peak{0.0f};
    std::atomic<unsigned int> blocks{0};

    static void callback(float** in, unsigned int nIn, float**, unsigned int, unsigned int frames, unsigned int,
                         void* user) {
        auto& self = *static_cast<PeakListener*>(user);
        // Starts from the stored peak, so the maximum carries across blocks instead of resetting
        // on each call.
        float peak = self.peak.load();
        for (unsigned int c = 0; c < nIn; ++c) {
            for (unsigned int f = 0; f < frames; ++f) {
                peak = std::max(peak, std::fabs(in[c][f]));
            }
        }
        self.peak = peak;
        ++self.blocks;
    }
};

TEST(AudioEngineAudioServer, APrimaryAndASecondaryOutputRunTogetherOnTheServer) {
    // jack_thru copies what our secondary output plays to ports that a listening stream reads.
    test::ChildProcess thru({"jack_thru"});
    ASSERT_TRUE(thru.isRunning());
    test::installTestNodeFactory();
    // tone(0.5) -> out
    const auto graph = TessaronObjectFactory::createGraph(TSAnyMap(R"({"nodes":
        [{"id": "tone", "type": "Test.Constant", "config": {"value": 0.5}}],
        "connections": [{"sourceNode": "tone", "destinationNode": "outputNode"}]})"), nullptr);

    AudioEngine engine(AudioAPI::Jack, {});
    std::optional<SystemAudioDevice> mirror;
    // Retried because jack_thru registers its ports some time after the child process starts; the
    // device list is read afresh on each try.
    ASSERT_TRUE(test::waitUntil([&] { return (mirror = test::findDevice(engine.getOutputDevices().value(), "jack_thru")).has_value(); }));
    EXPECT_EQ(engine.getCurrentOutputDevice()->name, "system");
    ASSERT_EQ(engine.addSecondaryOutput(SecondaryOutputConfig{*mirror, 0}).value(), 1u);

    ASSERT_TRUE(engine.start(*graph, {}).isSuccess());
    EXPECT_TRUE(engine.getIsRunning());
    EXPECT_EQ(test::errorOf(engine.start(*graph, {})), "Start is called but the engine is already running");

    PeakListener listener;
    AudioIO listening(AudioAPI::Jack, {}, &PeakListener::callback, &listener);
    StreamParameters fromThru;
    fromThru.selectedInputDevice = *test::findDevice(listening.getInputDevices().value(), "jack_thru");
    ASSERT_EQ(listening.openStream(true, false, fromThru), AudioNoError);
    // Waiting for any nonzero sample and then requiring exactly 0.5 shows the tone reaches the
    // listener unchanged through the secondary output and jack_thru.
    EXPECT_TRUE(test::waitUntil([&] { return listener.peak.load() > 0.0f; }));
    EXPECT_FLOAT_EQ(listener.peak.load(), 0.5f);
    listening.closeStream();

    ASSERT_TRUE(engine.stop().isSuccess());
    EXPECT_FALSE(graph->isRunning());
    EXPECT_EQ(test::errorOf(engine.stop()), "Stop is called but the engine is not running");
    // The secondary output survives the stop and runs again with the next start.
    EXPECT_EQ(engine.getSecondaryOutputs().size(), 1u);
    ASSERT_TRUE(engine.start(*graph, {}).isSuccess());
}

} // namespace
} // namespace tessaron
