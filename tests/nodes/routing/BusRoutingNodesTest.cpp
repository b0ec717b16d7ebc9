/*
 * Tests four routing nodes: one passes a chosen input, one sends its input to a chosen output, one
 * copies its input to every output, and one sums its inputs. Negotiation spreads the one known
 * format across every bus or refuses buses that disagree. Bus counts come from the configuration
 * within 1 to 64. Processing tests use BusBlocks where a channel count of 0 marks an unconnected
 * bus, and prefill outputs with -9 so samples left untouched stand apart from silence or copies.
 * The selection tests also check that an out-of-range index warns once, when stored, and silences
 * every block after that.
 */
#include "tessaron/nodes/routing/BusSelectNode.h"
#include "tessaron/nodes/routing/BusSplitterNode.h"
#include "tessaron/nodes/routing/BusSwitchNode.h"
#include "tessaron/nodes/routing/MixerNode.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const busRoutingNodesTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::BusBlocks;
using test::errorOf;
using test::nodeMaker;

const AudioBusFormat unsetRouting;
// a and b differ only in sample rate, which is enough for negotiation to treat them as
// disagreeing.
const AudioBusFormat a(48000, 2, 512);
const AudioBusFormat b(44100, 2, 512);

TSAnyMap routingCounts(const char* key, unsigned int value) { return TSAnyMap{{key, TSAny(value)}}; }

TEST(BusRoutingNodes, NegotiationFollowsEachNodesRule) {
    const auto select = nodeMaker<BusSelectNode>(TSAnyMap());
    const auto switch3 = nodeMaker<BusSwitchNode>(routingCounts("numberOfOutputs", 3));
    const auto splitter = nodeMaker<BusSplitterNode>(routingCounts("numberOfOutputs", 2));
    const auto mixer = nodeMaker<MixerNode>(routingCounts("numberOfInputs", 3));
    // Each case gives the node, the input and output formats, whether the negotiation is accepted,
    // and the formats expected afterwards.
    const std::vector<test::NegotiationCase> cases = {
        {"select: a set input spreads to the others and the output", select, {a, unsetRouting}, {unsetRouting}, true, {a, a}, {a}},
        {"select: the output is overwritten from input 0", select, {unsetRouting, a}, {b}, true, {a, a}, {a}},
        {"select: set inputs must agree", select, {a, b}, {unsetRouting}, false, {}, {}},
        {"select: the output reaches the inputs", select, {unsetRouting, unsetRouting}, {a}, true, {a, a}, {a}},
        {"select: nothing set", select, {unsetRouting, unsetRouting}, {unsetRouting}, false, {}, {}},
        {"switch: a set input overwrites every output", switch3, {a}, {unsetRouting, b, unsetRouting}, true, {a}, {a, a, a}},
        {"switch: an output reaches the others and the input", switch3, {unsetRouting}, {unsetRouting, a, unsetRouting}, true, {a}, {a, a, a}},
        {"switch: set outputs must agree", switch3, {unsetRouting}, {a, b, unsetRouting}, false, {}, {}},
        {"switch: nothing set is accepted unchanged", switch3, {unsetRouting}, {unsetRouting, unsetRouting, unsetRouting}, true, {unsetRouting},
         {unsetRouting, unsetRouting, unsetRouting}},
        {"splitter: the input reaches every output", splitter, {a}, {unsetRouting, unsetRouting}, true, {a}, {a, a}},
        {"splitter: an output reaches everything", splitter, {unsetRouting}, {unsetRouting, a}, true, {a}, {a, a}},
        {"splitter: input and output must agree", splitter, {a}, {b, unsetRouting}, false, {}, {}},
        {"splitter: nothing set", splitter, {unsetRouting}, {unsetRouting, unsetRouting}, false, {}, {}},
        {"mixer: one input reaches everything", mixer, {unsetRouting, unsetRouting, a}, {unsetRouting}, true, {a, a, a}, {a}},
        {"mixer: inputs must agree", mixer, {a, unsetRouting, b}, {unsetRouting}, false, {}, {}},
        {"mixer: nothing set", mixer, {unsetRouting, unsetRouting, unsetRouting}, {unsetRouting}, false, {}, {}},
    };
    for (const auto& negotiation : cases) {
        test::expectNegotiation(negotiation);
    }
}

TEST(BusRoutingNodes, BusCountsComeFromTheConfigurationWithinOneToSixtyFour) {
    struct Case {
        std::function<std::unique_ptr<AudioProcessorNode>(const TSAnyMap&)> make;
        const char* key;
        unsigned int defaultInputs, defaultOutputs;
        bool countsInputs;
    };
    const std::vector<Case> cases = {
        {[](const TSAnyMap& c) { return std::make_unique<BusSelectNode>(c); }, "numberOfInputs", 2, 1, true},
        {[](const TSAnyMap& c) { return std::make_unique<BusSwitchNode>(c); }, "numberOfOutputs", 1, 2, false},
        {[](const TSAnyMap& c) { return std::make_unique<BusSplitterNode>(c); }, "numberOfOutputs", 1, 4, false},
        {[](const TSAnyMap& c) { return std::make_unique<MixerNode>(c); }, "numberOfInputs", 4, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // An unrelated key leaves the defaults: the select node has 2 inputs and 1 output, the
        // switch 1 and 2, the splitter 1 and 4, the mixer 4 and 1.
        const auto byDefault = c.make(TSAnyMap{{"unrelated", TSAny(9)}});
        EXPECT_EQ(byDefault->getNumberOfInputs(), c.defaultInputs);
        EXPECT_EQ(byDefault->getNumberOfOutputs(), c.defaultOutputs);
        for (const unsigned int count : {1u, 64u}) {
            const auto node = c.make(routingCounts(c.key, count));
            EXPECT_EQ(c.countsInputs ? node->getNumberOfInputs() : node->getNumberOfOutputs(), count);
        }
        // 0, 65 and a value near the unsigned limit all throw out_of_range with the same message.
        for (const unsigned int count : {0u, 65u, 4000000000u}) {
            try {
                c.make(routingCounts(c.key, count));
                ADD_FAILURE() << count << " was accepted";
            } catch (const std::out_of_range& error) {
                EXPECT_EQ(error.what(), "Bus count '" + std::string(c.key) + "' must be between 1 and 64.");
            }
        }
        // A count that is not a number throws invalid_argument instead.
        EXPECT_THROW(c.make(TSAnyMap{{c.key, TSAny("many")}}), std::invalid_argument);
    }
}

TEST(BusRoutingNodes, BusSelectPassesTheSelectedInputAndRefusesIndexesBeyondItsInputs) {
    BusSelectNode node;
    EXPECT_EQ(node.getType(), "BusSelectNode");
    EXPECT_EQ(TSAny::convert<unsigned int>(node.getValue("selectedBus").value()), 0u);
    // With two inputs, index 2 is refused and the selection stays 0.
    EXPECT_EQ(errorOf(node.setValue("selectedBus", TSAny(2))),
              "SelectedBus cannot be bigger than or equal than number of input buses.");
    EXPECT_EQ(node.getSelectedBus(), 0u);
    ASSERT_TRUE(node.setValue("selectedBus", TSAny(1)).isSuccess());
    EXPECT_EQ(TSAny::convert<unsigned int>(node.getValue("selectedBus").value()), 1u);

    const TSAnyMap property = test::mapOf(test::mapOf(node.callAction("getProperties", {}).value()).getAny("selectedBus"));
    EXPECT_EQ(property.get<int>("min"), 0);
    // The property's maximum is the number of inputs minus one.
    EXPECT_EQ(property.get<int>("max"), 1);
    const TSAnyMap configuration =
        test::mapOf(test::mapOf(node.callAction("getConfiguration", {}).value()).getAny("numberOfInputs"));
    EXPECT_EQ(configuration.get<unsigned int>("value"), 2u);
    EXPECT_EQ(configuration.get<std::string>("name"), "Number of Input Buses");

    BusBlocks inputs({2, 2});
    BusBlocks output({2});
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(inputs.list(), output.list()));
    // Input 1 is selected, so the output equals input 1's samples.
    EXPECT_EQ(output[0].samples, inputs[1].samples);

    // An unconnected selected input reads as silence.
    BusBlocks halfConnected({2, 0});
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(halfConnected.list(), output.list()));
    EXPECT_TRUE(output[0].isSilent());

    // An index out of range is warned about once, when stored; the blocks it silences log nothing.
    test::CapturingLogDestination log(LogLevel::Warning);
    // The setter returns false but keeps the index: the blocks below all fail and are silent, and
    // only this call logs.
    EXPECT_FALSE(node.setSelectedBus(5));
    for (int block = 0; block < 3; ++block) {
        output.fillConstant(-9.0f);
        EXPECT_FALSE(node.process(inputs.list(), output.list()));
        EXPECT_TRUE(output[0].isSilent());
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[BusSelectNode][process] Current selected bus is bigger than "
                                                       "number of input buses, outputting silence..."});
}

TEST(BusRoutingNodes, BusSwitchSendsTheInputToTheSelectedOutputOnly) {
    // The switch reads its index from "selectedBusIndex", while the select node uses
    // "selectedBus".
    BusSwitchNode node(TSAnyMap{{"numberOfOutputs", TSAny(3)}, {"selectedBusIndex", TSAny(1)}});
    EXPECT_EQ(node.getSelectedBus(), 1u);
    BusBlocks input({2});
    BusBlocks outputs({2, 2, 2});
    outputs.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(input.list(), outputs.list()));
    // Outputs that are not selected are zeroed, not left at -9.
    EXPECT_TRUE(outputs[0].isSilent());
    EXPECT_EQ(outputs[1].samples, input[0].samples);
    EXPECT_TRUE(outputs[2].isSilent());

    EXPECT_EQ(errorOf(node.setValue("selectedBusIndex", TSAny(3))),
              "SelectedBus cannot be bigger than or equal than number of input buses.");
    ASSERT_TRUE(node.setValue("selectedBusIndex", TSAny(2)).isSuccess());
    BusBlocks partlyConnected({2, 0, 2});
    partlyConnected.fillConstant(-9.0f);
    // Output 1 is unconnected and skipped; output 0 is still zeroed.
    EXPECT_TRUE(node.process(input.list(), partlyConnected.list()));
    EXPECT_TRUE(partlyConnected[0].isSilent());
    EXPECT_EQ(partlyConnected[2].samples, input[0].samples);
}

// The warning comes once, when the index is stored (from the configuration or the setter), not
// from the audio thread on every block it silences.
TEST(BusRoutingNodes, BusSwitchWithASelectionBeyondItsOutputsSilencesThemAllAndWarnsOnce) {
    const std::vector<std::string> warning{"[BusSwitchNode][process] Current selected bus is bigger than "
                                           "number of output buses, outputting silence..."};
    test::CapturingLogDestination log(LogLevel::Warning);
    // An out-of-range index from the configuration logs during construction.
    BusSwitchNode node(TSAnyMap{{"numberOfOutputs", TSAny(3)}, {"selectedBusIndex", TSAny(5)}});
    EXPECT_EQ(log.messages(), warning);
    BusBlocks input({2});
    BusBlocks outputs({2, 2, 2});
    for (int block = 0; block < 3; ++block) {
        outputs.fillConstant(-9.0f);
        EXPECT_FALSE(node.process(input.list(), outputs.list()));
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_TRUE(outputs[i].isSilent()) << i;
        }
    }
    EXPECT_EQ(log.messages(), warning);

    log.clear();
    // Storing a valid index logs nothing; storing 3, past the last of three outputs, warns again.
    EXPECT_TRUE(node.setSelectedBus(2));
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(node.setSelectedBus(3));
    EXPECT_EQ(log.messages(), warning);
}

TEST(BusRoutingNodes, BusSplitterCopiesTheInputToEveryConnectedOutput) {
    BusSplitterNode node;
    BusBlocks input({2});
    // Four outputs by default; outputs 1 and 3 are unconnected.
    BusBlocks outputs({2, 0, 2, 0});
    outputs.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(input.list(), outputs.list()));
    EXPECT_EQ(outputs[0].samples, input[0].samples);
    EXPECT_EQ(outputs[2].samples, input[0].samples);

    BusBlocks unconnected({0});
    // With the input unconnected, the connected outputs are zeroed and process still succeeds.
    EXPECT_TRUE(node.process(unconnected.list(), outputs.list()));
    EXPECT_TRUE(outputs[0].isSilent());
    EXPECT_TRUE(outputs[2].isSilent());
}

TEST(BusRoutingNodes, MixerSumsTheConnectedInputsWithoutScalingOrClamping) {
    MixerNode node(routingCounts("numberOfInputs", 3));
    struct Case {
        const char* name;
        float in0, in1;
    };
    // 0.75 + 0.75 = 1.5 stays 1.5, above full scale, so the sum is neither scaled nor clamped.
    for (const Case& c : {Case{"below full scale", 0.25f, 0.5f}, Case{"above full scale", 0.75f, 0.75f}}) {
        // The third input is unconnected and contributes nothing to the sum.
        BusBlocks inputs({2, 2, 0});
        inputs[0].fillConstant(c.in0);
        inputs[1].fillConstant(c.in1);
        BusBlocks output({2});
        EXPECT_TRUE(node.process(inputs.list(), output.list()));
        for (const auto& channel : output[0].samples) {
            for (const float sample : channel) {
                ASSERT_EQ(sample, c.in0 + c.in1) << c.name;
            }
        }
    }

    // Input 0 unconnected: the block takes the output's size and the others still add up.
    BusBlocks inputs({0, 2, 2});
    BusBlocks output({2});
    output.fillConstant(-9.0f);
    EXPECT_TRUE(node.process(inputs.list(), output.list()));
    for (unsigned int c = 0; c < 2; ++c) {
        for (unsigned int f = 0; f < 8; ++f) {
            ASSERT_EQ(output[0].samples[c][f], inputs[1].samples[c][f] + inputs[2].samples[c][f]) << c << "," << f;
        }
    }

    BusBlocks none({0, 0, 0});
    output.fillConstant(-9.0f);
    // With every input unconnected the output is zeroed and process still succeeds.
    EXPECT_TRUE(node.process(none.list(), output.list()));
    EXPECT_TRUE(output[0].isSilent());
}

} // namespace
} // namespace tessaron
