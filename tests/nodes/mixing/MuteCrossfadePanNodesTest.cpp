/*
 * Checks four mixing nodes (mute, advanced mute, crossfader and stereo panner) through the shared
 * harness. First, a table of format cases goes through expectNegotiation. Then each node processes
 * BusBlocks of known samples, and the test compares what comes out. Before a block runs, its
 * outputs are filled with -9, so an output left unwritten matches neither the input nor silence.
 * The SDK environment is registered during static initialisation, before any test runs.
 */
#include "tessaron/nodes/mixing/AdvancedMuteNode.h"
#include "tessaron/nodes/mixing/CrossfaderNode.h"
#include "tessaron/nodes/mixing/MuteNode.h"
#include "tessaron/nodes/mixing/StereoPannerNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// The variable exists only so that the registration call runs at static initialisation; gtest then
// owns the environment it was given.
[[maybe_unused]] const auto* const muteCrossfadePanNodesTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::BusBlocks;
using test::nodeMaker;

// A default-constructed format stands for an unset side. The set formats differ from stereo only
// in rate or only in channel count, so each failing case isolates one mismatch.
const AudioBusFormat unsetMixing;
const AudioBusFormat stereo(48000, 2, 256);
const AudioBusFormat other(44100, 2, 256);
const AudioBusFormat mono(48000, 1, 256);

TEST(MuteCrossfadePanNodes, NegotiationFollowsEachNodesRule) {
    const auto mute = nodeMaker<MuteNode>();
    const auto advancedMute = nodeMaker<AdvancedMuteNode>(TSAnyMap{{"numberOfBuses", TSAny(2)}});
    const auto crossfader = nodeMaker<CrossfaderNode>();
    const auto panner = nodeMaker<StereoPannerNode>();
    // Each case gives, in order: a name, a node maker, the input formats, the output formats,
    // whether negotiation succeeds, and the expected input and output formats afterwards. Failing
    // cases leave the last two lists empty.
    const std::vector<test::NegotiationCase> cases = {
        {"mute: the output reaches the input", mute, {unsetMixing}, {mono}, true, {mono}, {mono}},
        {"mute: two set formats must agree", mute, {stereo}, {other}, false, {}, {}},
        {"advanced mute: each pair on its own", advancedMute, {stereo, mono}, {unsetMixing, unsetMixing}, true, {stereo, mono},
         {stereo, mono}},
        {"advanced mute: a pair that conflicts", advancedMute, {stereo, mono}, {unsetMixing, stereo}, false, {}, {}},
        {"crossfader: one set format reaches all three", crossfader, {unsetMixing, stereo}, {unsetMixing}, true, {stereo, stereo},
         {stereo}},
        {"crossfader: every set format must agree", crossfader, {stereo, unsetMixing}, {other}, false, {}, {}},
        {"crossfader: nothing set", crossfader, {unsetMixing, unsetMixing}, {unsetMixing}, false, {}, {}},
        {"panner: stereo reaches the other side", panner, {stereo}, {unsetMixing}, true, {stereo}, {stereo}},
        {"panner: a mono input is refused", panner, {mono}, {unsetMixing}, false, {}, {}},
        {"panner: a mono output is refused", panner, {unsetMixing}, {mono}, false, {}, {}},
        {"panner: two stereo formats must agree", panner, {stereo}, {other}, false, {}, {}},
    };
    for (const auto& negotiation : cases) {
        test::expectNegotiation(negotiation);
    }
}

TEST(MuteCrossfadePanNodes, MuteAnswersItsOwnActionsAndTheIsMutedProperty) {
    MuteNode node;
    BusBlocks input({2, 0});
    BusBlocks output({2});
    // Refilling with -9 before every block means an output equal to the input, or silent, proves
    // the node wrote every sample of that block.
    const auto block = [&] {
        output.fillConstant(-9.0f);
        EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    };
    block();
    EXPECT_EQ(output[0].samples, input[0].samples);

    // The action succeeds even though its map carries an entry that mute does not use.
    ASSERT_TRUE(node.callAction("mute", {{"ignored", TSAny(1)}}).isSuccess());
    EXPECT_TRUE(node.getIsMuted());
    block();
    EXPECT_TRUE(output[0].isSilent());
    ASSERT_TRUE(node.callAction("unmute", {}).isSuccess());
    EXPECT_FALSE(TSAny::convert<bool>(node.getValue("isMuted").value()));
    block();
    EXPECT_EQ(output[0].samples, input[0].samples);
    ASSERT_TRUE(node.setValue("isMuted", TSAny(true)).isSuccess());
    EXPECT_TRUE(node.getIsMuted());
    block();
    EXPECT_TRUE(output[0].isSilent());

    // A map cannot become a bool, so setValue throws; the next check shows the muted flag kept its
    // earlier value.
    EXPECT_THROW(node.setValue("isMuted", TSAny(TSAnyMap())), std::exception);
    EXPECT_TRUE(node.getIsMuted());
    // callAction accepts mute and unmute, yet getActions does not list them.
    const TSAnyMap actions = test::mapOf(node.callAction("getActions", {}).value());
    EXPECT_FALSE(actions.hasKey("mute"));
    EXPECT_FALSE(actions.hasKey("unmute"));
    EXPECT_EQ(test::errorOf(node.callAction("toggle", {})), "Action `toggle` is not a valid action.");
    EXPECT_EQ(test::mapOf(node.callAction("getState", {}).value()).get<std::string>("type"), "MuteNode");

    // Unmuted, an unconnected input reads as silence.
    node.setIsMuted(false);
    output.fillConstant(-9.0f);
    // The second input bus was built with zero channels, standing for an unconnected input.
    EXPECT_TRUE(node.process(input.bus(1), output.bus(0)));
    EXPECT_TRUE(output[0].isSilent());
}

TEST(MuteCrossfadePanNodes, AdvancedMuteSilencesMutedBusesAndSoloOverridesTheFlags) {
    AdvancedMuteNode node{TSAnyMap()};
    // An empty option map gives four buses.
    ASSERT_EQ(node.getNumberOfBuses(), 4u);
    EXPECT_EQ(node.getType(), "AdvancedMuteNode");
    BusBlocks inputs({1, 1, 1, 1});
    BusBlocks outputs({1, 1, 1, 1});
    // Returns the indices whose output equals their input and expects every other output to be
    // silent.
    const auto passing = [&] {
        outputs.fillConstant(-9.0f);
        EXPECT_TRUE(node.process(inputs.list(), outputs.list()));
        std::vector<unsigned int> buses;
        for (unsigned int i = 0; i < 4; ++i) {
            if (outputs[i].samples == inputs[i].samples) {
                buses.push_back(i);
            } else {
                EXPECT_TRUE(outputs[i].isSilent()) << i;
            }
        }
        return buses;
    };
    EXPECT_TRUE(node.setBusMuted(2, true));
    EXPECT_EQ(passing(), (std::vector<unsigned int>{0, 1, 3}));
    // Solo overrides the mute flags: only bus 1 passes, and bus 0 reads as muted while solo holds.
    // After clearSolo, bus 2 is still muted by its own flag.
    node.soloBus(1);
    EXPECT_EQ(passing(), (std::vector<unsigned int>{1}));
    EXPECT_TRUE(node.isBusMuted(0));
    EXPECT_FALSE(node.isBusMuted(1));
    node.clearSolo();
    EXPECT_EQ(passing(), (std::vector<unsigned int>{0, 1, 3}));
    EXPECT_TRUE(node.isBusMuted(2));

    // Buses that do not exist: a flag is refused, asking answers muted, soloing one silences all.
    EXPECT_FALSE(node.setBusMuted(4, true));
    EXPECT_TRUE(node.isBusMuted(4));
    node.soloBus(7);
    // Soloing a bus that does not exist leaves no bus passing.
    EXPECT_EQ(passing(), std::vector<unsigned int>{});
    node.clearSolo();

    // Input 1 has no channels, so output 1 comes out silent. Output 2 has no channels, so the node
    // must skip it without failing.
    BusBlocks partlyConnected({1, 0, 1, 1});
    BusBlocks partOutputs({1, 1, 0, 1});
    partOutputs.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(partlyConnected.list(), partOutputs.list()));
    EXPECT_EQ(partOutputs[0].samples, partlyConnected[0].samples);
    EXPECT_TRUE(partOutputs[1].isSilent());
    EXPECT_EQ(partOutputs[3].samples, partlyConnected[3].samples);

    // Zero buses is rejected with out_of_range rather than building an empty node.
    EXPECT_THROW(AdvancedMuteNode(TSAnyMap{{"numberOfBuses", TSAny(0)}}), std::out_of_range);
}

TEST(MuteCrossfadePanNodes, CrossfaderWeighsItsInputsByTheLimitedPosition) {
    CrossfaderNode node;
    EXPECT_EQ(node.getPosition(), 0.5);
    // Positions are clamped into the range 0 to 1: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    node.setPosition(1.7);
    EXPECT_EQ(node.getPosition(), 1.0);
    node.setPosition(-0.2);
    EXPECT_EQ(node.getPosition(), 0.0);

    BusBlocks constants({1, 1});
    constants[0].fillConstant(1.0f);
    constants[1].fillConstant(0.0f);
    BusBlocks output({1});
    node.setPosition(0.25);
    EXPECT_TRUE(node.process(constants.list(), output.list()));
    // At position 0.25 the gains are 0.75 for input 0 and 0.25 for input 1, so 0.75 * 1 + 0.25 * 0
    // = 0.75 in each of the 8 frames.
    EXPECT_EQ(output[0].samples[0], std::vector<float>(8, 0.75f));

    struct Case {
        double position;
        std::vector<unsigned int> inputs;
    };
    for (const Case& c : {Case{0.0, {2, 2}}, Case{1.0, {2, 2}}, Case{0.5, {2, 2}}, Case{0.3, {2, 2}}, Case{0.3, {2, 0}},
                          Case{0.3, {0, 2}}, Case{0.3, {0, 0}}}) {
        SCOPED_TRACE(::testing::Message() << c.position << " " << c.inputs[0] << c.inputs[1]);
        node.setPosition(c.position);
        BusBlocks inputs(c.inputs);
        BusBlocks out({2});
        out.fillConstant(-9.0f);
        EXPECT_TRUE(node.process(inputs.list(), out.list()));
        // At position 0.3, gain0 is 0.7 and gain1 is 0.3. An input with zero channels counts as 0,
        // so the {0, 0} case expects silence. The sum is formed in double and cast to float, and
        // the comparison is exact.
        const double gain0 = 1.0 - c.position;
        const double gain1 = 1.0 - gain0;
        for (unsigned int ch = 0; ch < 2; ++ch) {
            for (unsigned int f = 0; f < 8; ++f) {
                const double in0 = c.inputs[0] != 0 ? inputs[0].samples[ch][f] : 0.0;
                const double in1 = c.inputs[1] != 0 ? inputs[1].samples[ch][f] : 0.0;
                ASSERT_EQ(out[0].samples[ch][f], static_cast<float>(gain0 * in0 + gain1 * in1)) << ch << "," << f;
            }
        }
    }
}

TEST(MuteCrossfadePanNodes, StereoPannerAttenuatesOneSide) {
    StereoPannerNode node;
    EXPECT_EQ(node.getPan(), 0.0f);
    struct Case {
        float pan;
        float left, right;
    };
    // Only the side opposite the pan is scaled: a positive pan multiplies the left channel by 1 -
    // pan, and a negative pan multiplies the right by 1 + pan. Pan 2.0 is not clamped, giving a
    // left gain of -1.
    for (const Case& c : {Case{0.0f, 1.0f, 1.0f}, Case{0.5f, 0.5f, 1.0f}, Case{-0.25f, 1.0f, 0.75f},
                          Case{-1.0f, 1.0f, 0.0f}, Case{1.0f, 0.0f, 1.0f}, Case{2.0f, -1.0f, 1.0f}}) {
        SCOPED_TRACE(c.pan);
        node.setPan(c.pan);
        BusBlocks input({2});
        BusBlocks output({2});
        EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
        for (unsigned int f = 0; f < 8; ++f) {
            ASSERT_EQ(output[0].samples[0][f], input[0].samples[0][f] * c.left) << f;
            ASSERT_EQ(output[0].samples[1][f], input[0].samples[1][f] * c.right) << f;
        }
    }
    // A zero-channel input bus yields silence on both output channels, overwriting the -9 fill.
    BusBlocks unconnected({0});
    BusBlocks output({2});
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(unconnected.bus(0), output.bus(0)));
    EXPECT_TRUE(output[0].isSilent());
}

} // namespace
} // namespace tessaron
