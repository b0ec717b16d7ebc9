/*
 * Covers the one-in-one-out elementary nodes (passthrough, offset, invert) and the sink and source
 * nodes (discard, silence). It checks how their formats negotiate, what they do with buses that
 * have no buffer, and sample-exact results, including the sign of zero. The dsp Inverter and
 * Offsetter are also run directly on planar and interleaved buffers. BusBlocks is built from a
 * list of channel counts, one bus each, where 0 gives a bus without a buffer.
 */
#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/dsp/Inverter.h"
#include "tessaron/dsp/Offsetter.h"
#include "tessaron/nodes/elementary/DiscardNode.h"
#include "tessaron/nodes/elementary/InvertNode.h"
#include "tessaron/nodes/elementary/OffsetNode.h"
#include "tessaron/nodes/elementary/PassthroughNode.h"
#include "tessaron/nodes/elementary/SilenceNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Registers the SDK environment with gtest so that every test here runs with the SDK set up.
[[maybe_unused]] const auto* const elementaryNodesTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::BusBlocks;
using test::nodeMaker;

// A default-constructed format counts as unset; a and b differ only in sample rate, which is
// enough for the two to disagree.
const AudioBusFormat unsetElementary;
const AudioBusFormat a(44100, 1, 128);
const AudioBusFormat b(48000, 1, 128);

TEST(ElementaryNodes, OneInOneOutNodesShareOneFormatPerBusPair) {
    const auto passthrough = nodeMaker<PassthroughNode>();
    const auto offset = nodeMaker<OffsetNode>(0.5f);
    const auto invert = nodeMaker<InvertNode>();
    // Each case gives a name, a node maker, the input and output format lists, whether negotiation
    // should succeed, and the formats expected afterwards. An unset side takes the set one's
    // format, and two set sides must match.
    const std::vector<test::NegotiationCase> cases = {
        {"passthrough: the output reaches the input", passthrough, {unsetElementary}, {a}, true, {a}, {a}},
        {"passthrough: the input reaches the output", passthrough, {a}, {unsetElementary}, true, {a}, {a}},
        {"passthrough: two set formats must agree", passthrough, {a}, {b}, false, {}, {}},
        {"passthrough: nothing set is accepted unchanged", passthrough, {unsetElementary}, {unsetElementary}, true, {unsetElementary}, {unsetElementary}},
        {"offset: the output reaches the input", offset, {unsetElementary}, {a}, true, {a}, {a}},
        {"offset: two set formats must agree", offset, {a}, {b}, false, {}, {}},
        {"invert: the output reaches the input", invert, {unsetElementary}, {a}, true, {a}, {a}},
        {"invert: two set formats must agree", invert, {a}, {b}, false, {}, {}},
        {"invert: lists of different lengths", invert, {a}, {a, unsetElementary}, false, {}, {}},
    };
    for (const auto& negotiation : cases) {
        test::expectNegotiation(negotiation);
    }
}

TEST(ElementaryNodes, DiscardAndSilenceAcceptAnyFormatAndSetNone) {
    DiscardNode discard;
    SilenceNode silence;
    // Includes an unusual 8000 Hz, 7-channel, 3-frame format; both nodes accept it and leave the
    // list unchanged.
    for (const AudioBusFormat& format : {unsetElementary, a, AudioBusFormat(8000, 7, 3)}) {
        AudioBusFormatVector formats(std::vector<AudioBusFormat>{format});
        EXPECT_TRUE(discard.setBusFormats(formats));
        EXPECT_EQ(formats.getBusFormat(0), format);
        EXPECT_TRUE(silence.setBusFormats(formats));
        EXPECT_EQ(formats.getBusFormat(0), format);
    }
    BusBlocks input({3});
    EXPECT_TRUE(discard.consume(input.list()));

    // The second bus has no buffer, so silence must skip it and still write the first.
    BusBlocks outputs({3, 0});
    outputs.fillConstant(-9.0f);
    EXPECT_TRUE(silence.produce(outputs.list()));
    EXPECT_TRUE(outputs[0].isSilent());
}

TEST(ElementaryNodes, PassthroughCopiesAndReadsAnUnconnectedInputAsSilence) {
    PassthroughNode node;
    EXPECT_EQ(node.getType(), "PassthroughNode");
    BusBlocks input({2, 0});
    BusBlocks output({2, 0});
    EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    EXPECT_EQ(output[0].samples, input[0].samples);
    // The output is filled with -9 first, so silence coming from the unconnected input is visible.
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(input.bus(1), output.bus(0)));
    EXPECT_TRUE(output[0].isSilent());
    EXPECT_TRUE(node.process(input.bus(0), output.bus(1)));  // no output buffer: nothing to write
}

TEST(ElementaryNodes, InvertNodeFlipsEverySignIncludingZerosAndHasNoTypeText) {
    InvertNode node;
    // The node's "type" value converts to empty text.
    EXPECT_EQ(TSAny::convert<std::string>(node.getValue("type").value()), "");
    BusBlocks input({2});
    // Both 0.0 and -0.0 are included. EXPECT_EQ treats them as equal, so the signbit check below
    // is what shows that zeros are negated too.
    input[0].samples[0] = {0.5f, 0.0f, -0.25f, 1.0f, 2.0f, -3.0f, 0.125f, -0.0f};
    BusBlocks output({2});
    EXPECT_TRUE(node.process(input.list(), output.list()));
    const std::vector<float> expected = {-0.5f, -0.0f, 0.25f, -1.0f, -2.0f, 3.0f, -0.125f, 0.0f};
    for (unsigned int f = 0; f < 8; ++f) {
        EXPECT_EQ(output[0].samples[0][f], expected[f]) << f;
        EXPECT_EQ(std::signbit(output[0].samples[0][f]), std::signbit(expected[f])) << f;
        EXPECT_EQ(output[0].samples[1][f], -input[0].samples[1][f]) << f;
    }
}

TEST(ElementaryNodes, OffsetNodeAddsTheCurrentOffsetWithoutClamping) {
    OffsetNode node(0.25f);
    BusBlocks input({1});
    input.fillConstant(0.9f);
    BusBlocks output({1});
    EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    // 0.9 + 0.25 = 1.15 is above full scale and is kept as it is.
    EXPECT_EQ(output[0].samples[0], std::vector<float>(8, 0.9f + 0.25f));
    // A new offset applies from the next call to process.
    node.setOffset(-0.25f);
    EXPECT_EQ(node.getOffset(), -0.25f);
    EXPECT_TRUE(node.process(input.bus(0), output.bus(0)));
    EXPECT_EQ(output[0].samples[0], std::vector<float>(8, 0.9f - 0.25f));

    BusBlocks unconnected({0});
    EXPECT_TRUE(node.process(unconnected.bus(0), output.bus(0)));
    // No input buffer reads as zeros, so each sample is just the offset.
    EXPECT_EQ(output[0].samples[0], std::vector<float>(8, -0.25f));  // silence plus the offset
}

TEST(ElementaryNodes, InverterAndOffsetterReachEverySampleOfPlanarAndInterleavedViews) {
    // Two channels by three frames, interleaved; every sample is visited whatever the layout.
    std::vector<float> interleaved = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    AudioBuffer<float> interleavedView(2, 3, 48000, interleaved.data());
    // From the expected result, the planar block starts at 1,2 / 101,102 / 201,202; inverting and
    // then adding 0.5 gives -x + 0.5, e.g. 101 becomes -100.5.
    test::PlanarBlock planar(3, 2, 48000, 1.0f);
    const Inverter inverter;
    const Offsetter offsetter(0.5f);
    inverter.process(interleavedView);
    EXPECT_EQ(interleaved, (std::vector<float>{-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f}));
    offsetter.process(interleavedView);
    EXPECT_EQ(interleaved, (std::vector<float>{-0.5f, -1.5f, -2.5f, -3.5f, -4.5f, -5.5f}));
    inverter.process(planar.buffer);
    offsetter.process(planar.buffer);
    EXPECT_EQ(planar.samples, (std::vector<std::vector<float>>{{-0.5f, -1.5f}, {-100.5f, -101.5f}, {-200.5f, -201.5f}}));
}

} // namespace
} // namespace tessaron
