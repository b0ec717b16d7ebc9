/*
 * Tests the single-bus node forms (source, processor and sink) through three recording subclasses
 * that store the addresses of the formats and buses they are handed and count their blocks. Each
 * test calls the list-form entry points through the role base classes (AudioProcessorNode,
 * AudioSourceNode, AudioSinkNode) and checks that the single-bus override received the array's own
 * element. Lists of the wrong length must be refused before any override runs, with each failed
 * length check logged. The remaining tests read the node's fixed properties (type, title,
 * numberOfInputs, numberOfOutputs) through getValue, setValue and the getState and getProperties
 * actions.
 */
#include "tessaron/graph/SingleBusAudioProcessorNode.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"

#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusFormatArray.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::AllocationCounter;
using test::CapturingLogDestination;
using test::errorOf;
using test::mapOf;

// Registers the SDK set-up with googletest, which takes ownership of the environment. The pointer
// is kept only so the call runs during static initialisation, before any test in this file.
[[maybe_unused]] const auto* const nodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Copies its input format to its output and records which bus objects it was handed.
class RecordingProcessor : public SingleBusAudioProcessorNode {
public:
    // The display-name test relies on this type: with ID "inputNode" the name reads "inputNode
    // (RecordingProcessor)".
    RecordingProcessor() { type = "RecordingProcessor"; }
    using SingleBusAudioProcessorNode::process;

    // Because the output is copied from the input, a 44100 Hz, 2-channel, 256-frame input comes
    // back unchanged in the output list. The stored address lets a test check that the list's own
    // entry was passed, not a copy.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        formatInput = &input;
        output = input;
        return true;
    }
    // The block count lets the allocation test confirm 1000 calls and the refusal test confirm
    // that none got through.
    bool process(AudioBus& input, AudioBus& output) override {
        busInput = &input;
        busOutput = &output;
        ++blocks;
        return true;
    }

    // These stay null until the first override call, so a null value after a refused call shows
    // that the override was never reached.
    AudioBusFormat* formatInput = nullptr;
    AudioBus* busInput = nullptr;
    AudioBus* busOutput = nullptr;
    int blocks = 0;
};

// Ignores what it is handed and always writes 48000 Hz, 2 channels and 128 frames, so the test can
// tell its answer apart from an unset format.
class RecordingSource : public SingleBusAudioSourceNode {
public:
    bool setBusFormat(AudioBusFormat& output) override {
        output = AudioBusFormat(48000, 2, 128);
        return true;
    }
    bool produce(AudioBus& output) override {
        produced = &output;
        return true;
    }
    AudioBus* produced = nullptr;
};

class RecordingSink : public SingleBusAudioSinkNode {
public:
    // Accepts only a format that is already set, so passing an unset list makes the list form
    // return this false.
    bool setBusFormat(AudioBusFormat& input) override { return input.isSet(); }
    bool consume(AudioBus& input) override {
        consumed = &input;
        return true;
    }
    AudioBus* consumed = nullptr;
};

TEST(Node, SingleBusFormsAnswerTheirFixedBusCounts) {
    RecordingSource source;
    RecordingProcessor processor;
    RecordingSink sink;
    struct Case {
        Node& node;
        unsigned int inputs;
        unsigned int outputs;
    };
    // Case holds a Node reference, so all three subclasses are queried through the common base
    // class.
    for (const Case& c : {Case{source, 0, 1}, Case{processor, 1, 1}, Case{sink, 1, 0}}) {
        EXPECT_EQ(c.node.getNumberOfInputs(), c.inputs);
        EXPECT_EQ(c.node.getNumberOfOutputs(), c.outputs);
        EXPECT_EQ(TSAny::convert<unsigned int>(c.node.getValue("numberOfInputs").value()), c.inputs);
        EXPECT_EQ(TSAny::convert<unsigned int>(c.node.getValue("numberOfOutputs").value()), c.outputs);
        // Even though the tests read the count as unsigned, the stored value's type is Int.
        EXPECT_EQ(c.node.getValue("numberOfInputs").value().type(), TSAnyType::Int);
        EXPECT_EQ(c.node.getObjectType(), "node");
    }
    // The bus counts are fixed by the single-bus form, so writing one is refused with this exact
    // text.
    EXPECT_EQ(errorOf(sink.setValue("numberOfInputs", TSAny(2u))), "Property `numberOfInputs` is read-only.");
}

TEST(Node, TheTypeWrittenAsAValueIsTheTypeOfTheDisplayNameAndOfTheState) {
    RecordingProcessor node;
    node.setObjectID("inputNode");
    EXPECT_EQ(node.getDisplayName(), "inputNode (RecordingProcessor)");

    ASSERT_TRUE(node.setValue("type", TSAny("Tessaron.GraphInput")).isSuccess());
    EXPECT_EQ(node.getType(), "Tessaron.GraphInput");
    EXPECT_EQ(TSAny::convert<std::string>(node.getValue("type").value()), "Tessaron.GraphInput");
    EXPECT_EQ(node.getDisplayName(), "inputNode (Tessaron.GraphInput)");

    // getState returns the type, objectID and objectType, with every property value nested under
    // "properties". Here the title is still at its empty default and the processor reports one
    // output.
    const TSAnyMap state = mapOf(node.callAction("getState", {}).value());
    EXPECT_EQ(state.get<std::string>("type"), node.getType());
    EXPECT_EQ(state.get<std::string>("objectID"), "inputNode");
    EXPECT_EQ(state.get<std::string>("objectType"), "node");
    const TSAnyMap properties = state.get<TSAnyMap>("properties");
    EXPECT_EQ(properties.get<std::string>("title"), "");
    EXPECT_EQ(properties.get<unsigned int>("numberOfOutputs"), 1u);
}

TEST(Node, TitleReadsEmptyAndThenWhatWasWritten) {
    RecordingSink node;
    EXPECT_EQ(TSAny::convert<std::string>(node.getValue("title").value()), "");
    ASSERT_TRUE(node.setValue("title", TSAny("Meter")).isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(node.getValue("title").value()), "Meter");
    // A non-string title is accepted and is read back as its string form: the integer 7 reads as
    // "7".
    ASSERT_TRUE(node.setValue("title", TSAny(7)).isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(node.getValue("title").value()), "7");

    // getProperties maps each property name to its metadata: description, default, type and a
    // readOnly flag.
    const TSAnyMap title = mapOf(mapOf(node.callAction("getProperties", {}).value()).at("title"));
    EXPECT_EQ(title.get<std::string>("description"), "The title of the node.");
    EXPECT_EQ(title.get<std::string>("default"), "");
    EXPECT_FALSE(title.get<bool>("readOnly"));
    const TSAnyMap inputs = mapOf(mapOf(node.callAction("getProperties", {}).value()).at("numberOfInputs"));
    EXPECT_EQ(inputs.get<std::string>("description"), "The number of inputs of the node.");
    EXPECT_EQ(inputs.get<std::string>("type"), "int");
    EXPECT_TRUE(inputs.get<bool>("readOnly"));
}

TEST(Node, SingleBusListFormsHandOnTheListsOwnEntries) {
    RecordingProcessor node;
    AudioBusFormatArray<1> inputs;
    AudioBusFormatArray<1> outputs;
    inputs.busFormats[0] = AudioBusFormat(44100, 2, 256);
    // Calling through the base reference reaches the list overload. In RecordingProcessor the
    // override of the single-bus process hides it, and the using-declaration brings the base
    // overloads back into scope.
    AudioProcessorNode& processor = node;
    ASSERT_TRUE(processor.setBusFormats(inputs, outputs));
    EXPECT_EQ(node.formatInput, &inputs.busFormats[0]);
    EXPECT_EQ(outputs.busFormats[0], AudioBusFormat(44100, 2, 256));

    AudioBusArray<1> inBuses;
    AudioBusArray<1> outBuses;
    ASSERT_TRUE(processor.process(inBuses, outBuses));
    EXPECT_EQ(node.busInput, &inBuses.buses[0]);
    EXPECT_EQ(node.busOutput, &outBuses.buses[0]);

    RecordingSource source;
    AudioBusFormatArray<1> sourceFormats;
    // The cast reaches the list-form setBusFormats, which the single-bus override hides in
    // RecordingSource.
    ASSERT_TRUE(static_cast<AudioSourceNode&>(source).setBusFormats(sourceFormats));
    EXPECT_EQ(sourceFormats.busFormats[0], AudioBusFormat(48000, 2, 128));
    ASSERT_TRUE(static_cast<AudioSourceNode&>(source).produce(outBuses));
    EXPECT_EQ(source.produced, &outBuses.buses[0]);

    RecordingSink sink;
    AudioSinkNode& sinkRole = sink;
    AudioBusFormatArray<1> unsetFormat;
    EXPECT_FALSE(sinkRole.setBusFormats(unsetFormat));  // the sink's own answer comes back
    ASSERT_TRUE(sinkRole.consume(inBuses));
    EXPECT_EQ(sink.consumed, &inBuses.buses[0]);
}

TEST(Node, SingleBusListFormsRefuseListsOfAnotherLengthWithoutTouchingThem) {
    RecordingProcessor processor;
    RecordingSource source;
    RecordingSink sink;
    AudioBusFormatArray<0> noFormats;
    AudioBusFormatArray<1> oneFormat;
    AudioBusFormatArray<2> twoFormats;
    AudioBusArray<0> noBuses;
    AudioBusArray<1> oneBus;
    AudioBusArray<2> twoBuses;
    // Captures Error-level messages, because every refused length is logged with the text of the
    // check that failed.
    CapturingLogDestination capture(LogLevel::Error);

    AudioProcessorNode& processorRole = processor;
    AudioSourceNode& sourceRole = source;
    AudioSinkNode& sinkRole = sink;
    // Each call uses a list with a wrong length on at least one side, so a mismatch on either the
    // input or the output is enough to refuse.
    EXPECT_FALSE(processorRole.setBusFormats(twoFormats, oneFormat));
    EXPECT_FALSE(processorRole.setBusFormats(oneFormat, noFormats));
    EXPECT_FALSE(processorRole.process(noBuses, oneBus));
    EXPECT_FALSE(processorRole.process(oneBus, twoBuses));
    EXPECT_FALSE(sourceRole.setBusFormats(twoFormats));
    EXPECT_FALSE(sourceRole.produce(noBuses));
    EXPECT_FALSE(sinkRole.setBusFormats(noFormats));
    EXPECT_FALSE(sinkRole.consume(twoBuses));

    EXPECT_EQ(processor.formatInput, nullptr);
    EXPECT_EQ(processor.blocks, 0);
    EXPECT_EQ(source.produced, nullptr);
    EXPECT_EQ(sink.consumed, nullptr);
    // Because the refused call never reaches the override, the second entry of the two-entry list
    // stays unset.
    EXPECT_FALSE(twoFormats.busFormats[1].isSet());
    for (const char* condition :
         {"inputBusFormats.getNumberOfBuses() == 1", "outputBusFormats.getNumberOfBuses() == 1",
          "inBuses.getNumberOfBuses() == 1", "outBuses.getNumberOfBuses() == 1", "busFormats.getNumberOfBuses() == 1",
          "buses.getNumberOfBuses() == 1"}) {
        EXPECT_TRUE(capture.contains(condition)) << condition;
    }
}

TEST(Node, ForwardingABlockAllocatesNothing) {
    RecordingProcessor node;
    AudioProcessorNode& processor = node;
    AudioBusArray<1> inBuses;
    AudioBusArray<1> outBuses;
    AudioBusFormatArray<1> inputs;
    AudioBusFormatArray<1> outputs;
    inputs.busFormats[0] = AudioBusFormat(48000, 1, 64);

    // The counter starts after the arrays and formats are built, so only allocations made by the
    // calls in the loop are counted.
    AllocationCounter counter;
    for (int block = 0; block < 1000; ++block) {
        processor.setBusFormats(inputs, outputs);
        processor.process(inBuses, outBuses);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
    EXPECT_EQ(node.blocks, 1000);
}

} // namespace
} // namespace tessaron
