/*
 * Tests the graph's boundary nodes on their own. The input node copies from caller-owned buses
 * into graph-owned buses on produce, and the output node copies graph-owned buses into the
 * caller's on consume. The tests also cover muting, which zeroes the destination instead of
 * copying; format validation shared by both nodes; and refusal when no caller buses were set.
 * PlanarBlock supplies a buffer together with the sample arrays that it fills.
 */
#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphIONodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

class AudioGraphIONodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

// Both nodes accept formats only when all of them share one nonzero sample rate and one nonzero
// frame count; channel counts may differ, and an empty vector is accepted.
TEST_F(AudioGraphIONodeTest, CallerFormatsNeedOneCommonRateAndFrameCount) {
    struct Case {
        std::vector<AudioBusFormat> formats;
        bool accepted;
    };
    // Each format reads as {sample rate, channels, frames}: the failing cases differ in rate,
    // differ in frames, have zero frames, or have a zero rate.
    const Case cases[] = {
        {{{48000, 2, 512}, {48000, 1, 512}}, true},
        {{{48000, 2, 512}, {44100, 2, 512}}, false},
        {{{48000, 2, 512}, {48000, 2, 256}}, false},
        {{{48000, 2, 0}}, false},
        {{{0, 2, 512}}, false},
        {{}, true},
    };
    AudioGraphInputNode input(2);
    AudioGraphOutputNode output(2);
    for (const Case& c : cases) {
        AudioBusFormatVector formats(c.formats);
        const std::string before = formats.toString();
        EXPECT_EQ(input.setBusFormats(formats), c.accepted) << before;
        EXPECT_EQ(output.setBusFormats(formats), c.accepted) << before;
        // Validation must leave the caller's format vector unchanged, whether it accepts or
        // rejects.
        EXPECT_EQ(formats.toString(), before);
    }
}

TEST_F(AudioGraphIONodeTest, InputNodeCopiesConnectedBusesAndZeroesThemWhenMuted) {
    AudioGraphInputNode input(2);
    PlanarBlock caller0(2, 8, 48000, 1.0f);
    PlanarBlock caller1(1, 8, 48000, 5.0f);
    AudioBusVector callerBuses(2);
    callerBuses.getBus(0).setBuffer(&caller0.buffer);
    callerBuses.getBus(1).setBuffer(&caller1.buffer);
    PlanarBlock pooled(2, 8, 48000, -1.0f);
    AudioBusVector ownBuses(2);  // bus 1 unconnected
    ownBuses.getBus(0).setBuffer(&pooled.buffer);

    // The node keeps this pointer and reads from these buses on each produce call.
    input.setGraphInAudioBuses(&callerBuses);
    EXPECT_TRUE(input.produce(ownBuses));
    // Bus 1 has no buffer, and produce still succeeds, so unconnected buses are skipped.
    EXPECT_EQ(pooled.samples, caller0.samples);

    ASSERT_TRUE(input.setValue("isMuted", TSAny(true)).isSuccess());
    EXPECT_TRUE(input.produce(ownBuses));
    // The pooled buffer held the copied input before this call, so silence shows that muting
    // zeroes the buffer rather than merely skipping the copy.
    EXPECT_TRUE(pooled.isSilent());
    EXPECT_EQ(caller0.samples[1][7], 108.0f);  // the caller's input is not touched

    ASSERT_TRUE(input.setValue("isMuted", TSAny(false)).isSuccess());
    EXPECT_TRUE(input.produce(ownBuses));
    EXPECT_EQ(pooled.samples, caller0.samples);
}

TEST_F(AudioGraphIONodeTest, OutputNodeCopiesIntoTheCallersBuffersAndSilencesUnfedOnes) {
    AudioGraphOutputNode output(2);
    PlanarBlock pooled(2, 8, 48000, 3.0f);
    // A rate that differs from the caller's 48000 shows that consume carries the sample rate into
    // the caller's buffer along with the samples.
    pooled.buffer.setSampleRate(16000);
    AudioBusVector ownBuses(2);  // input bus 1 has nothing connected
    ownBuses.getBus(0).setBuffer(&pooled.buffer);
    PlanarBlock caller0(2, 8, 48000, -7.0f);
    PlanarBlock caller1(2, 8, 48000, -9.0f);
    AudioBusVector callerBuses(2);
    callerBuses.getBus(0).setBuffer(&caller0.buffer);
    callerBuses.getBus(1).setBuffer(&caller1.buffer);

    output.setGraphOutAudioBuses(&callerBuses);
    EXPECT_TRUE(output.consume(ownBuses));
    EXPECT_EQ(caller0.samples, pooled.samples);
    EXPECT_EQ(caller0.buffer.getSampleRate(), 16000u);
    // A caller bus with no graph-side buffer is silenced instead of being left at -9.
    EXPECT_TRUE(caller1.isSilent());

    // Refilling first means the silence checked below can only come from muting.
    caller0.fill(-7.0f);
    ASSERT_TRUE(output.setValue("isMuted", TSAny(true)).isSuccess());
    EXPECT_TRUE(output.consume(ownBuses));
    EXPECT_TRUE(caller0.isSilent());
    // Muting zeroes only the caller's buffer; the graph-side buffer keeps its samples.
    EXPECT_EQ(pooled.samples[0][0], 3.0f);
}

// Neither setGraphInAudioBuses nor setGraphOutAudioBuses was called, so both nodes report failure.
TEST_F(AudioGraphIONodeTest, ProcessingWithoutCallerBusesIsRefused) {
    AudioGraphInputNode input(1);
    AudioGraphOutputNode output(1);
    AudioBusVector buses(1);
    EXPECT_FALSE(input.produce(buses));
    EXPECT_FALSE(output.consume(buses));
}

// "isMuted" defaults to false and can be set through setValue. Display names take the form "ID
// (type)". The input node has no inputs and the output node has no outputs.
TEST_F(AudioGraphIONodeTest, IsMutedIsAPropertyAndTheTypeShowsInTheDisplayName) {
    AudioGraphInputNode input(1);
    input.setObjectID("inputNode");
    AudioGraphOutputNode output(1);
    output.setObjectID("outputNode");
    EXPECT_FALSE(TSAny::convert<bool>(input.getValue("isMuted").value()));
    EXPECT_FALSE(TSAny::convert<bool>(output.getValue("isMuted").value()));
    ASSERT_TRUE(output.setValue("isMuted", TSAny(true)).isSuccess());
    EXPECT_TRUE(TSAny::convert<bool>(output.getValue("isMuted").value()));
    EXPECT_EQ(input.getDisplayName(), "inputNode (Tessaron.GraphInput)");
    EXPECT_EQ(output.getDisplayName(), "outputNode (Tessaron.GraphOutput)");
    EXPECT_EQ(input.getNumberOfInputs(), 0u);
    EXPECT_EQ(output.getNumberOfOutputs(), 0u);
}

} // namespace
} // namespace tessaron
