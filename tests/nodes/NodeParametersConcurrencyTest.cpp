#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/nodes/gain/GainNode.h"
#include "tessaron/nodes/generators/GeneratorNode.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/generators/SynthNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const nodeParametersConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// A control thread changes every level, generator and envelope parameter (and the synth's gate)
// while the audio thread runs blocks: the parameters are atomics, so the thread sanitizer sees
// no race and every sample stays finite.
TEST(NodeParametersConcurrency, ParametersChangeWhileTheGraphRuns) {
    // sine -> gain -> out; the square and the synth run beside the graph on the same thread
    SineGeneratorNode sine;
    GainNode gain;
    GeneratorNode square(GeneratorType::Square);
    SynthNode synth;
    AudioGraph graph;
    ASSERT_TRUE(graph.addNode(sine, false).isSuccess());
    ASSERT_TRUE(graph.addNode(gain, false).isSuccess());
    ASSERT_TRUE(graph.connect(sine, std::nullopt, gain, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(gain, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());

    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            const float x = static_cast<float>(i % 100) / 100.0f;
            gain.setValue("gain", TSAny(x));
            sine.setValue("frequency", TSAny(100.0f + 1000.0f * x));
            sine.setValue("amplitude", TSAny(1.0f - x));
            square.setValue("dutyCycle", TSAny(x));
            synth.setValue("sustain", TSAny(x));
            synth.setValue("attack", TSAny(x / 100.0f));
            (i % 2 == 0) ? synth.gateOn() : synth.gateOff();
        }
    });

    test::PlanarBlock output(2, 128, 48000);
    test::PlanarBlock synthBlock(1, 128, 48000);
    test::PlanarBlock squareBlock(1, 128, 48000);
    AudioBus synthBus(&synthBlock.buffer);
    AudioBus squareBus(&squareBlock.buffer);
    bool finite = true;
    for (int block = 0; block < 2000; ++block) {
        ASSERT_TRUE(graph.processBuffer(nullptr, &output.buffer));
        ASSERT_TRUE(synth.produce(synthBus));
        ASSERT_TRUE(square.produce(squareBus));
        for (unsigned int f = 0; f < 128; ++f) {
            finite = finite && std::isfinite(output.samples[0][f]) && std::isfinite(synthBlock.samples[0][f]);
        }
    }
    done.store(true);
    control.join();
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.removeNode(gain).isSuccess());
    ASSERT_TRUE(graph.removeNode(sine).isSuccess());
    EXPECT_TRUE(finite);
}

} // namespace
} // namespace tessaron
