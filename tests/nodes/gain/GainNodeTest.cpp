/*
 * Tests the gain node inside graphs built by the fixture and also called directly. A new node
 * passes audio unchanged, and a gain set while running glides linearly over rate/10 frames at
 * whatever rate was negotiated. A gain set while the graph is stopped applies from the first frame
 * of the next start. The tests also cover the property description, buses without buffers,
 * in-place and interleaved processing, and the absence of allocation once blocks are steady.
 */
#include "tessaron/nodes/gain/GainNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/LinearRamp.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest so that every test here runs with the SDK set up.
[[maybe_unused]] const auto* const gainNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// Reads the "gain" value through the generic value interface and converts it to a float.
float gainOf(Node& node) { return TSAny::convert<float>(node.getValue("gain").value()); }

// Keeps one graph per test. The suite installs the test node factory once before any test, so that
// test-only node types can be added by type name.
class GainNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    // Adds a node whose id, type and config are given as a map, then returns it by the id the
    // graph reports back.
    Node& add(const std::string& id, const std::string& type, const TSAnyMap& config = {}) {
        const Result<std::string> added =
            graph.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(type)}, {"config", TSAny(config)}});
        EXPECT_TRUE(added.isSuccess());
        return *graph.getNodeByID(added.value());
    }
    // Connects two nodes by id without naming buses, and fails the test if the graph refuses the
    // connection.
    void link(const std::string& source, const std::string& destination) {
        ASSERT_TRUE(graph.connect(TSAnyMap{{"sourceNode", TSAny(source)}, {"destinationNode", TSAny(destination)}})
                        .isSuccess());
    }

    AudioGraph graph;
};

TEST_F(GainNodeTest, ANewNodePassesAudioUnchangedOnEveryChannel) {
    // in -> gain -> out
    GainNode& gain = dynamic_cast<GainNode&>(add("gain", "Tessaron.Gain"));
    EXPECT_EQ(gain.getType(), "Tessaron.Gain");
    // Created by the graph the node reports its registered type, while a default-constructed one
    // reports "GainNode".
    EXPECT_EQ(GainNode().getType(), "GainNode");
    link("inputNode", "gain");
    link("gain", "outputNode");
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 256, 48000, 0.5f);
    PlanarBlock output(2, 256, 48000);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(output.samples, input.samples);
    // With no gain ever set, the gain is 1, which is why the output equals the input.
    EXPECT_EQ(gain.getGain(), 1.0f);
}

// A gain set while running glides over exactly 100 ms of frames at the rate negotiated for the
// node, also when it learns the rate from downstream: constant 1 -> gain -> out.
TEST_F(GainNodeTest, ANewGainGlidesFrameByFrameOver100MillisecondsAtTheNegotiatedRate) {
    // Each rate gets its own graph. The short type name "Gain" resolves as well, and a test
    // constant source feeds the gain in place of the graph's input.
    for (const unsigned int rate : {44100u, 48000u}) {
        AudioGraph rateGraph;
        const std::string source =
            rateGraph.addNode(TSAnyMap{{"id", TSAny("one")}, {"type", TSAny("Test.Constant")}}).value();
        const std::string gainID = rateGraph.addNode(TSAnyMap{{"id", TSAny("gain")}, {"type", TSAny("Gain")}}).value();
        ASSERT_TRUE(rateGraph.connect(*rateGraph.getAudioNodeByID(source), std::nullopt,
                                      *rateGraph.getAudioNodeByID(gainID), std::nullopt)
                        .isSuccess());
        ASSERT_TRUE(rateGraph.connect(*rateGraph.getAudioNodeByID(gainID), std::nullopt, rateGraph.getOutputNode(),
                                      std::nullopt)
                        .isSuccess());
        Node& gain = *rateGraph.getNodeByID(gainID);
        ASSERT_TRUE(rateGraph.start().isSuccess());
        // No input buffer is passed in, so the gain learns its rate only from this output block,
        // which is downstream.
        PlanarBlock output(2, 441, rate);
        // This first block negotiates the graph before the gain changes, so the glide below starts
        // from 1.
        ASSERT_TRUE(rateGraph.processBuffer(nullptr, &output.buffer));
        ASSERT_TRUE(gain.setValue("gain", TSAny(0.5f)).isSuccess());
        EXPECT_EQ(gainOf(gain), 0.5f);

        LinearRamp expected;  // the same glide stepped by hand
        expected.setCurrentValue(1.0f);
        expected.setSampleRate(rate);
        expected.setTargetValue(0.5f);
        // A glide of 100 ms is 4410 frames at 44100 Hz and 4800 at 48000 Hz; 12 blocks of 441
        // frames give 5292 frames, which covers both glides.
        const unsigned int glideFrames = rate / 10;
        ASSERT_EQ(expected.getRemainingFrames(), glideFrames);
        std::vector<float> heard;
        for (int block = 0; block < 12; ++block) {
            ASSERT_TRUE(rateGraph.processBuffer(nullptr, &output.buffer));
            for (unsigned int f = 0; f < 441; ++f) {
                ASSERT_EQ(output.samples[1][f], output.samples[0][f]);
                heard.push_back(output.samples[0][f]);
            }
        }
        EXPECT_EQ(heard[0], 1.0f) << rate;  // the first frame after the change: still the old gain
        for (unsigned int f = 0; f < heard.size(); ++f) {
            // The hand-stepped ramp advances one frame per call, so every heard frame must match
            // it exactly.
            ASSERT_EQ(heard[f], expected.getNextValue(1)) << rate << " frame " << f;
        }
        // The last frame of the glide is still above the target, and the frame right after it
        // lands exactly on 0.5.
        EXPECT_GT(heard[glideFrames - 1], 0.5f) << rate;
        EXPECT_EQ(heard[glideFrames], 0.5f) << rate;
        EXPECT_EQ(heard.back(), 0.5f) << rate;
    }
}

// Values outside the described [0, 1] are taken as they are; set while the graph is stopped, a
// gain applies from the first frame of the next start.
TEST_F(GainNodeTest, GainsOutsideZeroToOneApplyAndAStoppedGraphStartsAtTheNewGain) {
    // in -> gain -> out
    Node& gain = add("gain", "Tessaron.Gain");
    link("inputNode", "gain");
    link("gain", "outputNode");
    PlanarBlock input(2, 64, 48000, 1.0f);
    PlanarBlock output(2, 64, 48000);
    // The values 2 and -1 lie outside the described range. Each one is set while stopped, then the
    // graph starts, and the whole first block must use it with no glide.
    for (const float value : {2.0f, -1.0f, 0.25f}) {
        ASSERT_TRUE(gain.setValue("gain", TSAny(value)).isSuccess());
        EXPECT_EQ(gainOf(gain), value);
        ASSERT_TRUE(graph.start().isSuccess());
        ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
        for (unsigned int c = 0; c < 2; ++c) {
            for (unsigned int f = 0; f < 64; ++f) {
                ASSERT_EQ(output.samples[c][f], input.samples[c][f] * value) << value;
            }
        }
        ASSERT_TRUE(graph.stop().isSuccess());
    }
    // Text converts like any value.
    ASSERT_TRUE(gain.setValue("gain", TSAny("0.75")).isSuccess());
    EXPECT_EQ(gainOf(gain), 0.75f);
}

TEST_F(GainNodeTest, TheGainPropertyDescribesItsRangeAndDefault) {
    GainNode gain;
    // The getProperties action returns a map keyed by property name; the "gain" entry is itself a
    // map.
    const TSAnyMap property = test::mapOf(test::mapOf(gain.callAction("getProperties", {}).value()).at("gain"));
    EXPECT_EQ(TSAny::convert<std::string>(property.at("type")), "float");
    EXPECT_EQ(TSAny::convert<float>(property.at("min")), 0.0f);
    EXPECT_EQ(TSAny::convert<float>(property.at("max")), 1.0f);
    EXPECT_EQ(TSAny::convert<float>(property.at("default")), 1.0f);
    EXPECT_EQ(TSAny::convert<std::string>(property.at("description")),
              "The gain of the audio signal. The range is [0, 1].");
    // Passes if readOnly is absent or false.
    EXPECT_FALSE(property.hasKey("readOnly") && TSAny::convert<bool>(property.at("readOnly")));
}

// Unconnected buses, called directly: an input without a buffer reads as silence, an output
// without one is not written.
TEST_F(GainNodeTest, AnUnconnectedInputReadsAsSilenceAndAnUnconnectedOutputIsNotWritten) {
    GainNode gain;
    gain.setGain(0.5f);
    AudioBusFormat inFormat(48000, 2, 32);
    AudioBusFormat outFormat;
    // The unset output format is filled in from the input format.
    ASSERT_TRUE(gain.setBusFormat(inFormat, outFormat));
    EXPECT_EQ(outFormat, inFormat);

    // Filled with 5.0 so that any sample left unwritten would show up.
    PlanarBlock stale(2, 32, 48000, 5.0f);
    AudioBus noInput;
    AudioBus output(&stale.buffer);
    EXPECT_TRUE(gain.process(noInput, output));
    EXPECT_TRUE(stale.isSilent());

    PlanarBlock source(2, 32, 48000, 1.0f);
    const std::vector<std::vector<float>> before = source.samples;
    AudioBus input(&source.buffer);
    AudioBus noOutput;
    EXPECT_TRUE(gain.process(input, noOutput));
    EXPECT_EQ(source.samples, before);

    // In place, and an interleaved view: every channel of a frame takes the same gain.
    EXPECT_TRUE(gain.process(input, input));
    EXPECT_EQ(source.samples[1][31], 0.5f * before[1][31]);
    // Interleaved data, two channels by three frames; every value is halved because each frame
    // takes a single gain.
    std::vector<float> interleaved = {1, 2, 3, 4, 5, 6};
    AudioBuffer<float> view(2, 3, 48000, interleaved.data());
    AudioBus both(&view);
    EXPECT_TRUE(gain.process(both, both));
    EXPECT_EQ(interleaved, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
}

TEST_F(GainNodeTest, SteadyStateBlocksAllocateNothing) {
    // sine -> gain -> out, the gain gliding
    add("sine", "Tessaron.SineGenerator");
    Node& gain = add("gain", "Tessaron.Gain");
    link("sine", "gain");
    link("gain", "outputNode");
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock output(2, 128, 48000);
    ASSERT_TRUE(graph.processBuffer(nullptr, &output.buffer));  // negotiates
    // The return value is not checked; the new gain makes the loop below run during a glide.
    gain.setValue("gain", TSAny(0.3f));
    // Counts allocations from here on, so the setup above is not included.
    test::AllocationCounter allocations;
    for (int block = 0; block < 1000; ++block) {
        if (!graph.processBuffer(nullptr, &output.buffer)) {
            FAIL() << "block " << block;
        }
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    // Non-silent output shows that the sine actually reached the output while nothing was
    // allocated.
    EXPECT_FALSE(output.isSilent());
}

} // namespace
} // namespace tessaron
