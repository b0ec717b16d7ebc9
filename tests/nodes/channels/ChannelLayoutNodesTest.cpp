/*
 * Tests the five channel-layout nodes in three ways: a table of format negotiations, their default
 * bus counts, type texts and refused counts, and how each one's process routes samples. The
 * negotiation formats come from one helper, so they share 48000 Hz and 256 frames and differ only
 * in channel count. One extra mono format at 44100 Hz differs only in rate, so any rule that
 * compares whole formats must refuse it. The process tests fill outputs with -9 beforehand, so a
 * channel the node leaves unwritten shows up as not silent or not equal.
 */
#include "tessaron/nodes/channels/ChannelSplitterNode.h"
#include "tessaron/nodes/channels/MonoBusMergerNode.h"
#include "tessaron/nodes/channels/MonoToMultiChannelNode.h"
#include "tessaron/nodes/channels/MultiChannelToMonoNode.h"
#include "tessaron/nodes/channels/StereoBusMergerNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest's global list, which takes ownership of it and sets it
// up before any test runs. The pointer is kept only so that the call happens during static
// initialisation.
[[maybe_unused]] const auto* const channelLayoutNodesTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::BusBlocks;
using test::nodeMaker;

// A default-constructed format marks a bus whose format is not yet set, leaving that bus for the
// node to fill in during negotiation.
const AudioBusFormat unsetLayout;

// For example, channels(5) is 48000 Hz, 5 channels and 256 frames.
AudioBusFormat channels(unsigned int count) { return AudioBusFormat(48000, count, 256); }

// Builds the one-entry configuration a constructor reads, such as {"numberOfOutputs": 3}, with the
// count held as an unsigned int.
TSAnyMap layoutCounts(const char* key, unsigned int value) { return TSAnyMap{{key, TSAny(value)}}; }

// Each case gives the node, its input and output formats before negotiation, whether negotiation
// should succeed, and on success the formats every bus should end with. Refused cases leave both
// expected lists empty.
TEST(ChannelLayoutNodes, NegotiationFollowsEachNodesRule) {
    const auto mono = channels(1);
    const auto stereo = channels(2);
    // Same channels and block size as mono, but a different rate.
    const auto other = AudioBusFormat(44100, 1, 256);
    // The splitter and the mono merger are lambdas because their cases vary the bus count, while
    // the other three nodes keep one configuration throughout.
    const auto splitter = [](unsigned int n) { return nodeMaker<ChannelSplitterNode>(layoutCounts("numberOfOutputs", n)); };
    const auto monoMerger = [](unsigned int n) { return nodeMaker<MonoBusMergerNode>(layoutCounts("numberOfInputs", n)); };
    const auto stereoMerger = nodeMaker<StereoBusMergerNode>(layoutCounts("numberOfInputs", 2));
    const auto toMulti = nodeMaker<MonoToMultiChannelNode>();
    const auto toMono = nodeMaker<MultiChannelToMonoNode>();
    // Rules the table encodes: the splitter takes any input channel count and gives mono outputs,
    // yet when it negotiates from an output it asks the input for N channels, and stereo when N is
    // 1. The mono merger's output has N channels, and the stereo merger's has twice its input
    // count, so 4 is accepted and 3 is refused. MultiChannelToMono asks for a stereo input when
    // only its mono output is set. Wherever nothing is set, negotiation fails.
    const std::vector<test::NegotiationCase> cases = {
        {"splitter: a stereo input makes mono outputs", splitter(2), {stereo}, {unsetLayout, unsetLayout}, true, {stereo}, {mono, mono}},
        {"splitter: the input's channels are not compared with N", splitter(2), {channels(5)}, {unsetLayout, unsetLayout}, true,
         {channels(5)}, {mono, mono}},
        {"splitter: a set output must be the mono format", splitter(2), {stereo}, {unsetLayout, other}, false, {}, {}},
        {"splitter: from an output, 3 outputs ask 3 channels", splitter(3), {unsetLayout}, {mono, unsetLayout, unsetLayout}, true,
         {channels(3)}, {mono, mono, mono}},
        {"splitter: from an output, 1 output still asks 2 channels", splitter(1), {unsetLayout}, {mono}, true, {stereo},
         {mono}},
        {"splitter: the first set output must be mono", splitter(2), {unsetLayout}, {unsetLayout, stereo}, false, {}, {}},
        {"splitter: set outputs must agree", splitter(2), {unsetLayout}, {mono, other}, false, {}, {}},
        {"splitter: nothing set", splitter(2), {unsetLayout}, {unsetLayout, unsetLayout}, false, {}, {}},
        {"mono merger: mono inputs give N channels", monoMerger(3), {mono, unsetLayout, mono}, {stereo}, true,
         {mono, mono, mono}, {channels(3)}},
        {"mono merger: a stereo input is refused", monoMerger(3), {stereo, unsetLayout, unsetLayout}, {unsetLayout}, false, {}, {}},
        {"mono merger: inputs must agree", monoMerger(2), {mono, other}, {unsetLayout}, false, {}, {}},
        {"mono merger: an output of N channels makes mono inputs", monoMerger(2), {unsetLayout, unsetLayout}, {stereo}, true,
         {mono, mono}, {stereo}},
        {"mono merger: an output of another count is refused", monoMerger(2), {unsetLayout, unsetLayout}, {channels(3)}, false, {},
         {}},
        {"mono merger: nothing set", monoMerger(2), {unsetLayout, unsetLayout}, {unsetLayout}, false, {}, {}},
        {"stereo merger: an output of 4 channels makes stereo inputs", stereoMerger, {unsetLayout, unsetLayout}, {channels(4)}, true,
         {stereo, stereo}, {channels(4)}},
        {"stereo merger: an output of 3 channels is refused", stereoMerger, {unsetLayout, unsetLayout}, {channels(3)}, false, {}, {}},
        {"stereo merger: stereo inputs give 4 channels", stereoMerger, {stereo, unsetLayout}, {unsetLayout}, true, {stereo, stereo},
         {channels(4)}},
        {"stereo merger: a mono input is refused", stereoMerger, {mono, unsetLayout}, {unsetLayout}, false, {}, {}},
        {"to multi: a mono input makes a stereo output", toMulti, {mono}, {unsetLayout}, true, {mono}, {stereo}},
        {"to multi: a 6-channel output makes a mono input", toMulti, {unsetLayout}, {channels(6)}, true, {mono}, {channels(6)}},
        {"to multi: a set input must be mono", toMulti, {stereo}, {channels(6)}, false, {}, {}},
        {"to multi: a stereo input alone is refused", toMulti, {stereo}, {unsetLayout}, false, {}, {}},
        {"to mono: a mono output makes a stereo input", toMono, {unsetLayout}, {mono}, true, {stereo}, {mono}},
        {"to mono: a set input must then be stereo", toMono, {channels(6)}, {mono}, false, {}, {}},
        {"to mono: the output must be mono", toMono, {unsetLayout}, {stereo}, false, {}, {}},
        {"to mono: any input makes a mono output", toMono, {channels(6)}, {unsetLayout}, true, {channels(6)}, {mono}},
        {"to mono: nothing set", toMono, {unsetLayout}, {unsetLayout}, false, {}, {}},
    };
    for (const auto& negotiation : cases) {
        test::expectNegotiation(negotiation);
    }
}

// With an empty configuration each node has 2 buses. The two merger type texts differ in form, one
// without the Node suffix and one with it. Counts of 0 for the splitter and stereo merger, and 65
// for the mono merger, throw out_of_range from the constructor.
TEST(ChannelLayoutNodes, TypeTextsAndDefaultBusCounts) {
    EXPECT_EQ(ChannelSplitterNode().getNumberOfOutputs(), 2u);
    EXPECT_EQ(MonoBusMergerNode(TSAnyMap()).getNumberOfInputs(), 2u);
    EXPECT_EQ(StereoBusMergerNode(TSAnyMap()).getNumberOfInputs(), 2u);
    EXPECT_EQ(StereoBusMergerNode(TSAnyMap()).getType(), "StereoBusMerger");
    EXPECT_EQ(MonoBusMergerNode(TSAnyMap()).getType(), "MonoBusMergerNode");
    EXPECT_THROW(ChannelSplitterNode(layoutCounts("numberOfOutputs", 0)), std::out_of_range);
    EXPECT_THROW(MonoBusMergerNode(layoutCounts("numberOfInputs", 65)), std::out_of_range);
    EXPECT_THROW(StereoBusMergerNode(layoutCounts("numberOfInputs", 0)), std::out_of_range);
}

// Output o should carry input channel o when that channel exists and be silent otherwise. With 4
// outputs and a stereo input, outputs 0 and 1 get channels 0 and 1 and outputs 2 and 3 change from
// -9 to silence. With 1 output, channel 1 is dropped. With 0 input channels, every output is
// cleared.
TEST(ChannelLayoutNodes, ChannelSplitterSendsChannelCToOutputCAndClearsTheRest) {
    struct Case {
        const char* name;
        unsigned int outputs;
        unsigned int inputChannels;
    };
    for (const Case& c : {Case{"as many outputs as channels", 2, 2}, Case{"more outputs than channels", 4, 2},
                          Case{"fewer outputs than channels", 1, 2}, Case{"input not connected", 3, 0}}) {
        SCOPED_TRACE(c.name);
        ChannelSplitterNode node(layoutCounts("numberOfOutputs", c.outputs));
        // A bus of 0 channels is how these tests stand for an unconnected input.
        BusBlocks input({c.inputChannels});
        // One mono bus per output, as negotiation gives the splitter.
        BusBlocks outputs(std::vector<unsigned int>(c.outputs, 1));
        outputs.fillConstant(-9.0f);
        EXPECT_TRUE(node.process(input.list(), outputs.list()));
        for (unsigned int o = 0; o < c.outputs; ++o) {
            if (o < c.inputChannels) {
                EXPECT_EQ(outputs[o].samples[0], input[0].samples[o]) << o;
            } else {
                EXPECT_TRUE(outputs[o].isSilent()) << o;
            }
        }
    }
}

// With inputs of {1, 0, 1} channels, output channel i is input i's only channel, and the
// unconnected middle input gives a channel of zeros. The stereo merger places input 0 in channels
// 0–1 and input 1 in channels 2–3.
TEST(ChannelLayoutNodes, MergersLayTheInputsSideBySideAndSilenceUnconnectedOnes) {
    MonoBusMergerNode monoMerger(layoutCounts("numberOfInputs", 3));
    BusBlocks monoInputs({1, 0, 1});
    BusBlocks monoOutput({3});
    monoOutput.fillConstant(-9.0f);
    EXPECT_TRUE(monoMerger.process(monoInputs.list(), monoOutput.list()));
    EXPECT_EQ(monoOutput[0].samples[0], monoInputs[0].samples[0]);
    // The comparison with 8 zeros implies that the harness's blocks are 8 frames long.
    EXPECT_EQ(monoOutput[0].samples[1], std::vector<float>(8, 0.0f));
    EXPECT_EQ(monoOutput[0].samples[2], monoInputs[2].samples[0]);

    StereoBusMergerNode stereoMerger(layoutCounts("numberOfInputs", 2));
    BusBlocks stereoInputs({2, 2});
    BusBlocks stereoOutput({4});
    EXPECT_TRUE(stereoMerger.process(stereoInputs.list(), stereoOutput.list()));
    EXPECT_EQ(stereoOutput[0].samples, (std::vector<std::vector<float>>{stereoInputs[0].samples[0], stereoInputs[0].samples[1],
                                                                       stereoInputs[1].samples[0], stereoInputs[1].samples[1]}));
    BusBlocks secondMissing({2, 0});
    // Refilled so that channels 2 and 3 must be written as zeros by this call, rather than merely
    // differ from input 1's old samples.
    stereoOutput.fillConstant(-9.0f);
    EXPECT_TRUE(stereoMerger.process(secondMissing.list(), stereoOutput.list()));
    EXPECT_EQ(stereoOutput[0].samples[1], secondMissing[0].samples[1]);
    EXPECT_EQ(stereoOutput[0].samples[2], std::vector<float>(8, 0.0f));
    EXPECT_EQ(stereoOutput[0].samples[3], std::vector<float>(8, 0.0f));
}

// Normalising averages the channels, so (0.5 + 0.25) / 2 = 0.375; without normalising it sums them
// to 0.75. Both values are exact in float, so EXPECT_EQ is fit. A mono input passes through
// unchanged either way, since one channel's sum equals its average, and an unconnected input gives
// silence.
TEST(ChannelLayoutNodes, MultiChannelToMonoMixesWithOrWithoutNormalising) {
    MultiChannelToMonoNode node;
    EXPECT_TRUE(node.getNormalize());
    BusBlocks input({2});
    input[0].samples[0].assign(8, 0.5f);
    input[0].samples[1].assign(8, 0.25f);
    BusBlocks output({1});
    EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    EXPECT_EQ(output[0].samples[0], std::vector<float>(8, 0.375f));
    node.setNormalize(false);
    EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    EXPECT_EQ(output[0].samples[0], std::vector<float>(8, 0.75f));

    BusBlocks monoInput({1});
    for (const bool normalize : {true, false}) {
        node.setNormalize(normalize);
        EXPECT_TRUE(node.process(monoInput.bus(0), output.bus(0)));
        EXPECT_EQ(output[0].samples, monoInput[0].samples) << normalize;
    }

    BusBlocks unconnected({0});
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(unconnected.bus(0), output.bus(0)));
    EXPECT_TRUE(output[0].isSilent());
}

// Each of the 6 output channels should equal the single input channel, and an unconnected input
// should clear all 6 from their -9 fill.
TEST(ChannelLayoutNodes, MonoToMultiChannelCopiesTheInputToEveryOutputChannel) {
    MonoToMultiChannelNode node;
    BusBlocks input({1});
    BusBlocks output({6});
    EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    EXPECT_EQ(output[0].samples, std::vector<std::vector<float>>(6, input[0].samples[0]));

    BusBlocks unconnected({0});
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(unconnected.bus(0), output.bus(0)));
    EXPECT_TRUE(output[0].isSilent());
}

} // namespace
} // namespace tessaron
