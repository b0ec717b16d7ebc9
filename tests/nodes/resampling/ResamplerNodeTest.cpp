/*
 * Tests the mono resampler processor. Negotiation fills in whichever side is unset from the rate
 * settings and the known bus, scaling the frame count by the rate ratio. It rejects non-integer
 * frame counts, non-mono buses, rates that contradict a setting and missing rates, and leaves the
 * unknown side unset on failure. Further tests cover reading the configuration, which accepts a
 * rate given as a string and logs unknown keys, and processing, which allocates nothing after the
 * first block and copies when both rates are equal.
 */
#include "tessaron/nodes/resampling/ResamplerNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const resamplerNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

TEST(ResamplerNodeTest, NegotiationDerivesTheOtherSideOrSaysWhyNot) {
    struct Case {
        const char* name;
        unsigned int inputRate, outputRate;  // settings
        AudioBusFormat input, output;
        bool accepted;
        AudioBusFormat expectedInput, expectedOutput;
        std::string message;
    };
    const AudioBusFormat unset;
    const Case cases[] = {
        {"441 frames at 44.1 kHz", 44100, 48000, {44100, 1, 441}, unset, true, {44100, 1, 441}, {48000, 1, 480}, ""},
        {"input rate left to the bus", 0, 16000, {48000, 1, 480}, unset, true, {48000, 1, 480}, {16000, 1, 160}, ""},
        {"from the output side", 44100, 0, unset, {48000, 1, 480}, true, {44100, 1, 441}, {48000, 1, 480}, ""},
        {"512 frames at 44.1 kHz", 44100, 48000, {44100, 1, 512}, unset, false, {44100, 1, 512}, unset,
         "[ResamplerNode] Output number of frames cannot have fractional part."},
        {"stereo input", 44100, 48000, {44100, 2, 441}, unset, false, {44100, 2, 441}, unset,
         "[ResamplerNode] Input number of channels must be 1 (mono)."},
        {"input rate contradicts its setting", 44100, 48000, {48000, 1, 480}, unset, false, {48000, 1, 480}, unset,
         "[ResamplerNode] Input bus sample rate must match inputSampleRate setting 44100."},
        {"no output rate", 44100, 0, {44100, 1, 441}, unset, false, {44100, 1, 441}, unset,
         "[ResamplerNode] Output sample rate must be defined."},
        {"stereo output", 44100, 48000, unset, {48000, 2, 480}, false, unset, {48000, 2, 480},
         "[ResamplerNode] Output number of channels must be 1 (mono)."},
        {"output rate contradicts its setting", 44100, 48000, unset, {44100, 1, 441}, false, unset, {44100, 1, 441},
         "[ResamplerNode] Output bus sample rate must match outputSampleRate setting 48000."},
        {"no input rate", 0, 48000, unset, {48000, 1, 480}, false, unset, {48000, 1, 480},
         "[ResamplerNode] Input sample rate must be defined."},
        {"fractional input length", 44100, 48000, unset, {48000, 1, 512}, false, unset, {48000, 1, 512},
         "[ResamplerNode] Input number of frames cannot have fractional part."},
        {"nothing set", 44100, 48000, unset, unset, false, unset, unset, ""},
    };
    for (const Case& c : cases) {
        ResamplerNode node;
        node.setInputSampleRate(c.inputRate);
        node.setOutputSampleRate(c.outputRate);
        AudioBusFormat input = c.input;
        AudioBusFormat output = c.output;
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(node.setBusFormat(input, output), c.accepted) << c.name;
        EXPECT_EQ(input, c.expectedInput) << c.name;
        EXPECT_EQ(output, c.expectedOutput) << c.name;
        EXPECT_EQ(log.messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
            << c.name;
    }
}

TEST(ResamplerNodeTest, ConfigurationSetsBothRatesAndLogsOtherKeys) {
    test::CapturingLogDestination log(LogLevel::Error);
    const ResamplerNode node(TSAnyMap{{"inputSampleRate", TSAny("44100")},
                                      {"outputSampleRate", TSAny(48000)},
                                      {"quality", TSAny(1)}});
    EXPECT_EQ(node.getInputSampleRate(), 44100u);
    EXPECT_EQ(node.getOutputSampleRate(), 48000u);
    EXPECT_EQ(node.getType(), "ResamplerNode");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[ResamplerNode] Unknown configuration key: quality"});
    // 441 frames at 44.1 kHz scale to exactly 480 at 48 kHz.
    EXPECT_FLOAT_EQ(ResamplerNode::getNumberOfFrames(44100, 441, 48000), 480.0f);
}

TEST(ResamplerNodeTest, BlocksAreConvertedWithoutAllocatingOrCopiedAtOneRate) {
    // A default node takes both rates from the buses, here 441 frames at 44.1 kHz in and 480 at 48
    // kHz out.
    ResamplerNode node;
    PlanarBlock input(1, 441, 44100);
    input.fillConstant(0.5f);
    PlanarBlock output(1, 480, 48000, -1.0f);
    AudioBus in(&input.buffer);
    AudioBus out(&output.buffer);
    // Warm-up block outside the counter; the next 100 must allocate nothing on this thread.
    ASSERT_TRUE(node.process(in, out));
    test::AllocationCounter allocations;
    for (int block = 0; block < 100; ++block) {
        ASSERT_TRUE(node.process(in, out));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    for (unsigned int f = 0; f < 480; ++f) {
        ASSERT_NEAR(output.samples[0][f], 0.5f, 1e-6f) << f;  // a constant stays constant, whatever the phase
    }

    PlanarBlock same(1, 480, 48000, 1.0f);
    AudioBus sameRate(&same.buffer);
    // Input and output both at 48 kHz with 480 frames: the block is copied sample for sample.
    ASSERT_TRUE(node.process(sameRate, out));
    EXPECT_EQ(output.samples, same.samples);
}

} // namespace
} // namespace tessaron
