/*
 * Exercises AudioGraph's block entry points, processBuffer and process, from the first negotiation
 * onward. It covers bit-exact output, buffer pool use, when a change of rate, channels or length
 * leads to a new negotiation, and how refused blocks are logged without touching the caller's
 * output. It also covers bus-count checks, re-entry from a listener, stopped, muted and empty
 * graphs, and a graph that runs at its own rate. The fixture owns one default AudioGraph and adds
 * test nodes by factory type name. It links them on default buses and reads the pool's free buffer
 * count to see which buffers a block holds. Each test starts the graph before its first block, and
 * that first block negotiates formats.
 */
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphFactory.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphBlockTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// A processor that does its work and then reports failure.
class FailingGainNode : public test::ScalingTestNode {
public:
    FailingGainNode() : ScalingTestNode(2.0f) {}
    // The factor-2 scaling is written to the output before the false answer, so a test can see
    // whether the graph still delivers it.
    bool process(AudioBus& input, AudioBus& output) override {
        ScalingTestNode::process(input, output);
        return false;
    }
};

class AudioGraphBlockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    // addNode's result is unwrapped with value() and the node is cast by reference, so a wrong
    // type name or node class throws rather than returning null.
    template <typename NodeType>
    NodeType& add(const std::string& id, const std::string& type) {
        return dynamic_cast<NodeType&>(
            *graph.getAudioNodeByID(graph.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(type)}}).value()));
    }
    // Both bus indices are left unset; the ASSERT inside this void helper ends only the helper,
    // not the calling test.
    void link(const AudioNode& source, const AudioNode& destination) {
        ASSERT_TRUE(graph.connect(source, std::nullopt, destination, std::nullopt).isSuccess());
    }
    // in -> x2 -> out
    test::ScalingTestNode& buildGainChain() {
        auto& x2 = add<test::ScalingTestNode>("x2", "Test.Gain2");
        link(graph.getInputNode(), x2);
        link(x2, graph.getOutputNode());
        return x2;
    }
    // Counts free buffers in the graph's pool; tests compare it after a block to see how many
    // buffers the graph still holds.
    unsigned int availableBuffers() const { return graph.getAudioBufferPool()->getNumberOfAvailableBuffers(); }

    AudioGraph graph;
};

TEST_F(AudioGraphBlockTest, GainChainIsBitExactAndTheSecondBlockTouchesNoBuffer) {
    // in -> x2 -> out, 2 channels, 512 frames, 48 kHz
    auto& x2 = buildGainChain();
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 512, 48000, 0.5f);
    PlanarBlock output(2, 512, 48000);
    {
        test::CapturingLogDestination log(LogLevel::Trace);
        ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
        // This message appears only on a block that negotiates, and the second block below checks
        // for its absence.
        EXPECT_TRUE(log.contains("[AudioGraph] IO formats changed"));
        EXPECT_TRUE(log.contains("[AudioGraph] Executing x2 (Test.Gain2)"));
    }
    EXPECT_EQ(availableBuffers(), 0u);  // the input node's output and x2's
    for (unsigned int c = 0; c < 2; ++c) {
        for (unsigned int f = 0; f < 512; ++f) {
            ASSERT_EQ(output.samples[c][f], 2.0f * input.samples[c][f]) << c << "," << f;
        }
    }
    EXPECT_EQ(output.buffer.getSampleRate(), 48000u);

    // The pointer is kept to show the second block writes into the same pool buffer rather than a
    // new one.
    AudioBuffer<float>* firstBuffer = x2.lastOutputBuffer;
    input.fill(-3.0f);
    {
        test::CapturingLogDestination log(LogLevel::Trace);
        test::AllocationCounter allocations;
        ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
        // At trace level the log texts themselves are built per block, so allocations are expected
        // here, unlike the info-level steady-state test.
        EXPECT_EQ(allocations.threadCount() > 0, true);  // trace texts are built: the level is on
        EXPECT_FALSE(log.contains("[AudioGraph] IO formats changed"));
    }
    EXPECT_EQ(x2.lastOutputBuffer, firstBuffer);
    EXPECT_EQ(x2.counters.formatRequests.load(), 1u);
    EXPECT_EQ(availableBuffers(), 0u);
    // The expectation implies fill writes the base plus 100 per channel plus the frame index:
    // channel 1, frame 511 gives -3 + 100 + 511 = 608, which doubles to 1216.
    EXPECT_EQ(output.samples[1][511], 2.0f * (-3.0f + 100.0f + 511.0f));
}

TEST_F(AudioGraphBlockTest, SteadyStateBlocksAllocateNothing) {
    // in -> x2 -> m(0), in -> p -> m(1), m -> out, with an action node in the graph too
    auto& x2 = add<test::ScalingTestNode>("x2", "Test.Gain2");
    auto& p = add<test::ScalingTestNode>("p", "Test.Passthrough");
    auto& m = add<test::MixerTestNode>("m", "Test.Mixer2");
    // The action node has no audio connections; it is there to show such a node adds no
    // allocations to a block.
    graph.addNode(TSAnyMap{{"id", TSAny("act")}, {"type", TSAny("Test.Action")}});
    // Bus 0 of the input node feeds both branches, so the input is fanned out to x2 and p.
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, x2, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, p, std::nullopt).isSuccess());
    link(x2, m);
    link(p, m);
    link(m, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 128, 48000, 1.0f);
    PlanarBlock output(2, 128, 48000);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));  // negotiates

    // Logging at info level (a destination set, trace off), as a host would run.
    test::CapturingLogDestination log(LogLevel::Info);
    test::AllocationCounter allocations;
    for (int block = 0; block < 1000; ++block) {
        if (!graph.processBuffer(&input.buffer, &output.buffer)) {
            FAIL() << "block " << block;
        }
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    // The mixer's output is the doubled branch plus the passed-through one, which is three times
    // the input.
    EXPECT_EQ(output.samples[0][5], 3.0f * input.samples[0][5]);
    // 1001 is the negotiating block plus the 1000 counted ones.
    EXPECT_EQ(m.counters.blocks.load(), 1001u);
}

TEST_F(AudioGraphBlockTest, ANewFrameCountKeepsTheFormatsAndHandsOutBuffersOfThatSize) {
    // in -> x2 -> out
    auto& x2 = buildGainChain();
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input512(2, 512, 48000, 1.0f);
    PlanarBlock output512(2, 512, 48000);
    ASSERT_TRUE(graph.processBuffer(&input512.buffer, &output512.buffer));
    PlanarBlock input256(2, 256, 48000, 1.0f);
    PlanarBlock output256(2, 256, 48000);
    {
        test::CapturingLogDestination log(LogLevel::Trace);
        ASSERT_TRUE(graph.processBuffer(&input256.buffer, &output256.buffer));
        EXPECT_FALSE(log.contains("[AudioGraph] IO formats changed"));
    }
    EXPECT_EQ(x2.counters.formatRequests.load(), 1u);
    // Buffers handed out after the shorter block report 256 frames, not the 512 they were
    // negotiated with.
    EXPECT_EQ(x2.lastOutputBuffer->getNumberOfFrames(), 256u);
    EXPECT_EQ(output256.samples[1][255], 2.0f * input256.samples[1][255]);
    EXPECT_EQ(availableBuffers(), 0u);

    // Another rate or channel count, or a length beyond the graph's buffers, negotiates again.
    PlanarBlock input44k(2, 256, 44100, 1.0f);
    PlanarBlock output44k(2, 256, 44100);
    ASSERT_TRUE(graph.processBuffer(&input44k.buffer, &output44k.buffer));
    EXPECT_EQ(x2.counters.formatRequests.load(), 2u);
    PlanarBlock inputMono(1, 256, 44100, 1.0f);
    PlanarBlock outputMono(1, 256, 44100);
    ASSERT_TRUE(graph.processBuffer(&inputMono.buffer, &outputMono.buffer));
    EXPECT_EQ(x2.counters.formatRequests.load(), 3u);
    // 48001 frames is more than this graph's buffers hold, so the block is refused and logged
    // instead of being negotiated.
    PlanarBlock inputTooLong(1, 48001, 44100, 1.0f);
    PlanarBlock outputTooLong(1, 48001, 44100);
    test::CapturingLogDestination log;
    EXPECT_FALSE(graph.processBuffer(&inputTooLong.buffer, &outputTooLong.buffer));
    EXPECT_TRUE(log.contains("exceeds the graph's buffers"));
}

// A processor that takes no block length but the negotiated one.
class FixedLengthNode : public test::ScalingTestNode {
public:
    FixedLengthNode() : ScalingTestNode(1.0f) {}
    // Answering false to every length but the negotiated one makes any length change need a full
    // negotiation.
    bool acceptBlockLength(std::uint32_t) override { return false; }
};

TEST_F(AudioGraphBlockTest, ANodeRefusingANewLengthHasTheGraphNegotiateAgain) {
    // in -> x2 -> fixed -> out
    auto& x2 = add<test::ScalingTestNode>("x2", "Test.Gain2");
    FixedLengthNode fixed;
    ASSERT_TRUE(graph.addNode(fixed, false).isSuccess());
    link(graph.getInputNode(), x2);
    link(x2, fixed);
    link(fixed, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input512(2, 512, 48000, 1.0f);
    PlanarBlock output512(2, 512, 48000);
    PlanarBlock input256(2, 256, 48000, 1.0f);
    PlanarBlock output256(2, 256, 48000);
    ASSERT_TRUE(graph.processBuffer(&input512.buffer, &output512.buffer));
    ASSERT_TRUE(graph.processBuffer(&input256.buffer, &output256.buffer));
    // Both counts are 2, so the refusal renegotiates the whole graph and not only the refusing
    // node.
    EXPECT_EQ(x2.counters.formatRequests.load(), 2u);
    EXPECT_EQ(fixed.counters.formatRequests.load(), 2u);
    EXPECT_EQ(output256.samples[1][255], 2.0f * input256.samples[1][255]);
    ASSERT_TRUE(graph.stop().isSuccess());
    // The node is a local object, so it is removed from the fixture's graph, which outlives it,
    // before the test returns.
    ASSERT_TRUE(graph.removeNode(fixed).isSuccess());
}

TEST_F(AudioGraphBlockTest, RefusedBlocksAreLoggedAndLeaveTheCallersOutputAlone) {
    struct Case {
        const char* name;
        unsigned int inChannels, inFrames, inRate;
        unsigned int outChannels, outFrames, outRate;
        bool interleavedInput;
        std::string message;
    };
    const Case cases[] = {
        {"rates differ", 2, 512, 48000, 2, 512, 44100, false,
         "[AudioGraph] Could not set audio formats for all nodes: Could not set audio format for node 'x2 "
         "(Test.Gain2)': Could not set bus formats for processor node: "},
        {"frame counts differ", 2, 512, 48000, 2, 256, 48000, false,
         "[AudioGraph] Could not set audio formats for all nodes: Could not set audio format for node 'x2 "
         "(Test.Gain2)': Could not set bus formats for processor node: "},
        {"more frames than the pool holds", 2, 4096, 48000, 2, 4096, 48000, false,
         "[AudioGraph] Negotiated format (sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 4096) of "
         "inputNode (Tessaron.GraphInput) exceeds the graph's buffers of 2 channels and 2048 frames."},
        {"more channels than the pool holds", 3, 512, 48000, 3, 512, 48000, false,
         "[AudioGraph] Negotiated format (sampleRate: 48000, numberOfChannels: 3, numberOfFrames: 512) of "
         "inputNode (Tessaron.GraphInput) exceeds the graph's buffers of 2 channels and 2048 frames."},
        {"interleaved stereo input", 2, 512, 48000, 2, 512, 48000, true,
         "[AudioGraph] Interleaved buffers with more than one channel are not supported; pass planar buffers."},
    };
    for (const Case& c : cases) {
        // A fresh graph per case makes each case's refusal the first one it sees, so it is always
        // logged; the 2048-frame limit and the default 2 channels make up the pool limit named in
        // the messages.
        AudioGraph small("small", TSAnyMap{{"maxNumberOfFrames", TSAny(2048)}});
        const std::string id = small.addNode(TSAnyMap{{"id", TSAny("x2")}, {"type", TSAny("Test.Gain2")}}).value();
        AudioNode& x2 = *small.getAudioNodeByID(id);
        ASSERT_TRUE(small.connect(small.getInputNode(), std::nullopt, x2, std::nullopt).isSuccess());
        ASSERT_TRUE(small.connect(x2, std::nullopt, small.getOutputNode(), std::nullopt).isSuccess());
        ASSERT_TRUE(small.start().isSuccess());
        PlanarBlock input(c.inChannels, c.inFrames, c.inRate, 1.0f);
        // The interleaved buffer is built for every case but passed only where interleavedInput is
        // set.
        std::vector<float> interleaved(std::size_t{c.inChannels} * c.inFrames, 1.0f);
        AudioBuffer<float> interleavedInput(c.inChannels, c.inFrames, c.inRate, interleaved.data());
        PlanarBlock output(c.outChannels, c.outFrames, c.outRate, 7.0f);
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_FALSE(small.processBuffer(c.interleavedInput ? &interleavedInput : &input.buffer, &output.buffer))
            << c.name;
        const auto messages = log.messages();
        ASSERT_FALSE(messages.empty()) << c.name;
        // Only the prefix is compared, because the messages go on with detail from the node.
        EXPECT_EQ(messages[0].substr(0, c.message.size()), c.message) << c.name;
        // The output was filled with 7 beforehand; a refused block must leave it as it was.
        EXPECT_EQ(output.samples[0][0], 7.0f) << c.name;
    }
}

// A listener inside a block runs the same graph again: the inner block is refused at once (logged
// the first time) and the enclosing block's buses and output stay its own.
TEST_F(AudioGraphBlockTest, ABlockBegunInsideABlockOfTheSameGraphIsRefused) {
    auto& ticker = add<test::TickingTestNode>("ticker", "Test.Ticker");
    link(graph.getInputNode(), ticker);
    link(ticker, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock innerInput(2, 128, 48000, 3.0f);
    PlanarBlock innerOutput(2, 128, 48000, 9.0f);
    std::vector<bool> innerAnswers;
    // The listener calls processBuffer on the same graph while a block is still in progress.
    ticker.addEventListener("tick", [&](const std::string&, const TSAny&) {
        innerAnswers.push_back(graph.processBuffer(&innerInput.buffer, &innerOutput.buffer));
    });
    const test::CapturingLogDestination log(LogLevel::Error);
    for (int block = 0; block < 3; ++block) {
        PlanarBlock input(2, 256, 48000, 1.0f + static_cast<float>(block));
        PlanarBlock output(2, 256, 48000, 7.0f);
        EXPECT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
        // The enclosing block's output still equals its own input, not the inner block's 3.0
        // input.
        EXPECT_EQ(output.samples, input.samples);
    }
    // The inner call is refused in all three blocks, and innerOutput keeps its 9.0 fill.
    EXPECT_EQ(innerAnswers, std::vector<bool>(3, false));
    EXPECT_EQ(innerOutput.samples[0][0], 9.0f);
    // Three refusals of the same cause produce one logged message.
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(AudioGraphBlockTest, ARefusalIsLoggedOnceUntilTheFormatsChangeOrTheGraphRestarts) {
    // in -> x2 -> out, refused while the two sides differ in rate
    buildGainChain();
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 64, 48000, 1.0f);
    PlanarBlock output(2, 64, 48000);
    PlanarBlock output44(2, 64, 44100);
    PlanarBlock output32(2, 64, 32000);
    test::CapturingLogDestination log(LogLevel::Error);
    // Clears the log, runs the refused block `blocks` times and returns how many messages were
    // logged.
    const auto refusals = [&](PlanarBlock& refused, int blocks) {
        log.clear();
        for (int block = 0; block < blocks; ++block) {
            EXPECT_FALSE(graph.processBuffer(&input.buffer, &refused.buffer));
        }
        return log.messages().size();
    };
    EXPECT_EQ(refusals(output44, 50), 1u);
    EXPECT_EQ(log.messages()[0].rfind("[AudioGraph] Could not set audio formats for all nodes: ", 0), 0u);
    // Other refused formats, a block accepted in between, and a restart are each a new cause.
    EXPECT_EQ(refusals(output32, 50), 1u);
    // Going back to 44.1 kHz also counts as new, because the cause logged last was 32 kHz.
    EXPECT_EQ(refusals(output44, 50), 1u);
    // An accepted block in between resets the memory of the last refusal, so the next 44.1 kHz
    // refusal is logged again.
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(refusals(output44, 50), 1u);
    ASSERT_TRUE(graph.stop().isSuccess());
    // A stop and start also resets it.
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(refusals(output44, 50), 1u);
    // Refusals do not keep the graph from taking good blocks again.
    EXPECT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
}

TEST_F(AudioGraphBlockTest, EachCauseOfARefusedBlockIsLoggedOnceUntilABlockIsAccepted) {
    PlanarBlock input(2, 512, 48000, 1.0f);
    PlanarBlock output(2, 512, 48000);
    PlanarBlock output256(2, 256, 48000);
    PlanarBlock input4096(2, 4096, 48000, 1.0f);
    PlanarBlock output4096(2, 4096, 48000);
    std::vector<float> interleaved(2 * 512, 1.0f);
    AudioBuffer<float> interleavedInput(2, 512, 48000, interleaved.data());
    // Both input buses point at the same buffer; only the bus count matters here.
    AudioBusVector twoInputs(2);
    twoInputs.getBus(0).setBuffer(&input.buffer);
    twoInputs.getBus(1).setBuffer(&input.buffer);
    AudioBusArray<1> oneInput(input.buffer);
    AudioBusArray<1> oneOutput(output.buffer);
    AudioBusArray<0> noOutputs;
    struct Case {
        const char* name;
        // in -> x2 -> out, or in -> capture and constant -> out (the sides' lengths not tied)
        bool sidesApart;
        std::function<bool(AudioGraph&)> refusedBlock;
        std::string message;
    };
    const Case cases[] = {
        {"two input buses", false, [&](AudioGraph& g) { return g.process(twoInputs, oneOutput); },
         "[AudioGraph] Input AudioBusList's number of audio buses (2) must match AudioGraph's number of input "
         "buses (1)"},
        {"no output bus", false, [&](AudioGraph& g) { return g.process(oneInput, noOutputs); },
         "[AudioGraph] Output AudioBusList's number of audio buses (0) must match AudioGraph's number of output "
         "buses (1)"},
        {"interleaved input", false, [&](AudioGraph& g) { return g.processBuffer(&interleavedInput, &output.buffer); },
         "[AudioGraph] Interleaved buffers with more than one channel are not supported; pass planar buffers."},
        {"refused formats", false, [&](AudioGraph& g) { return g.processBuffer(&input.buffer, &output256.buffer); },
         "[AudioGraph] Could not set audio formats for all nodes: "},
        {"more frames than the pool holds", false,
         [&](AudioGraph& g) { return g.processBuffer(&input4096.buffer, &output4096.buffer); },
         "[AudioGraph] Negotiated format (sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 4096) of "
         "inputNode (Tessaron.GraphInput) exceeds the graph's buffers of 2 channels and 2048 frames."},
        {"sides of other lengths", true, [&](AudioGraph& g) { return g.processBuffer(&input.buffer, &output256.buffer); },
         "[AudioGraph] Input number of frames must match output number of frames."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own 2048-frame graph, so the pool limit behind the 4096-frame message
        // is the same in every case.
        AudioGraph small("small", TSAnyMap{{"maxNumberOfFrames", TSAny(2048)}});
        const auto node = [&](const char* id, const char* type) -> AudioNode& {
            return *small.getAudioNodeByID(small.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(type)}}).value());
        };
        const auto connect = [&](const AudioNode& from, const AudioNode& to) {
            ASSERT_TRUE(small.connect(from, std::nullopt, to, std::nullopt).isSuccess());
        };
        if (c.sidesApart) {
            connect(small.getInputNode(), node("capture", "Test.Capture"));
            connect(node("constant", "Test.Constant"), small.getOutputNode());
        } else {
            AudioNode& x2 = node("x2", "Test.Gain2");
            connect(small.getInputNode(), x2);
            connect(x2, small.getOutputNode());
        }
        ASSERT_TRUE(small.start().isSuccess());
        test::CapturingLogDestination log(LogLevel::Error);
        // Each stretch runs 50 refused blocks and expects one message, then feeds an accepted
        // block that must clear the memory so the second stretch logs again.
        for (const char* stretch : {"first", "after an accepted block"}) {
            SCOPED_TRACE(stretch);
            log.clear();
            for (int block = 0; block < 50; ++block) {
                ASSERT_FALSE(c.refusedBlock(small));
            }
            const std::vector<std::string> messages = log.messages();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].substr(0, c.message.size()), c.message);
            // 512 frames at 48 kHz with 2 channels fits both layouts and the pool, so this block
            // is accepted in every case.
            ASSERT_TRUE(small.processBuffer(&input.buffer, &output.buffer));
        }
    }
}

TEST_F(AudioGraphBlockTest, BusCountsMustMatchTheConnectedGraphNodes) {
    // in(2 buses) -> c0, c1; s -> out
    AudioGraph two("two", TSAnyMap{{"numberOfInputs", TSAny(2)}});
    for (const char* id : {"c0", "c1"}) {
        two.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Capture")}});
        ASSERT_TRUE(two.connect(two.getInputNode(), std::nullopt, *two.getAudioNodeByID(id), std::nullopt).isSuccess());
    }
    two.addNode(TSAnyMap{{"id", TSAny("s")}, {"type", TSAny("Test.Constant")}});
    ASSERT_TRUE(two.connect(*two.getAudioNodeByID("s"), std::nullopt, two.getOutputNode(), std::nullopt).isSuccess());
    ASSERT_TRUE(two.start().isSuccess());
    PlanarBlock a(2, 64);
    PlanarBlock b(1, 64);
    PlanarBlock out(2, 64);
    {
        test::CapturingLogDestination log(LogLevel::Error);
        // processBuffer gives one bus per side, which does not match the graph's two input buses.
        EXPECT_FALSE(two.processBuffer(&a.buffer, &out.buffer));
        EXPECT_EQ(log.messages(), std::vector<std::string>{
                                      "[AudioGraph] Input AudioBusList's number of audio buses (1) must match "
                                      "AudioGraph's number of input buses (2)"});
    }
    AudioBusVector inputs(2);
    inputs.getBus(0).setBuffer(&a.buffer);
    inputs.getBus(1).setBuffer(&b.buffer);
    AudioBusArray<0> noOutputs;
    {
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_FALSE(two.process(inputs, noOutputs));
        EXPECT_EQ(log.messages(), std::vector<std::string>{
                                      "[AudioGraph] Output AudioBusList's number of audio buses (0) must match "
                                      "AudioGraph's number of output buses (1)"});
    }
    AudioBusArray<1> outputs(out.buffer);
    // Bus 0 carries 2 channels and bus 1 carries 1, and the block is still accepted.
    EXPECT_TRUE(two.process(inputs, outputs));  // buses may differ in channels
    auto& c1 = dynamic_cast<test::CaptureTestNode&>(*two.getAudioNodeByID("c1"));
    // c1 receives the buffer of bus 1, so the one-channel block b comes out of it unchanged.
    EXPECT_EQ(c1.captured(), b.samples);
}

TEST_F(AudioGraphBlockTest, FramesOfTheTwoSidesMustMatchWhereNothingTiesThem) {
    // in -> c (sink); s -> out: each side negotiates alone, so 512 in and 256 out agree
    auto& c = add<test::CaptureTestNode>("c", "Test.Capture");
    auto& s = add<test::ConstantSourceTestNode>("s", "Test.Constant");
    link(graph.getInputNode(), c);
    link(s, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 512);
    PlanarBlock output(2, 256);
    test::CapturingLogDestination log(LogLevel::Error);
    // Each side would accept its own length, but the graph refuses sides of different lengths
    // before anything runs.
    EXPECT_FALSE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioGraph] Input number of frames must match output number of frames."});
    EXPECT_EQ(c.counters.blocks.load(), 0u);
    // the next block negotiates again, also with formats it has seen
    PlanarBlock output512(2, 512);
    EXPECT_TRUE(graph.processBuffer(&input.buffer, &output512.buffer));
    // The refused block left no negotiation behind, so the accepted block is the source's second
    // format request.
    EXPECT_EQ(s.counters.formatRequests.load(), 2u);
    EXPECT_EQ(output512.samples[1][3], 1.0f);
}

TEST_F(AudioGraphBlockTest, AFailedNegotiationIsRetriedEvenWithTheLastGoodFormats) {
    auto& x2 = buildGainChain();
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 64, 48000, 1.0f);
    PlanarBlock output(2, 64, 48000);
    PlanarBlock badOutput(2, 64, 44100);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_FALSE(graph.processBuffer(&input.buffer, &badOutput.buffer));
    // Both of the pool's buffers are free again, so the failed negotiation keeps none of them.
    EXPECT_EQ(availableBuffers(), 2u);  // all given back
    EXPECT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    // Three requests: the first block, the failed one, and a retry even though the formats equal
    // the first block's.
    EXPECT_EQ(x2.counters.formatRequests.load(), 3u);
    EXPECT_EQ(output.samples[0][63], 2.0f * input.samples[0][63]);
}

TEST_F(AudioGraphBlockTest, BusesWithoutBuffersNeverRunNodesWithoutBuffers) {
    // in -> x2 -> out, given buses that carry nothing: their unset formats equal the unset caches
    auto& x2 = buildGainChain();
    ASSERT_TRUE(graph.start().isSuccess());
    AudioBusVector inputs(1);
    AudioBusVector outputs(1);
    test::CapturingLogDestination log(LogLevel::Error);
    // Buses without buffers fail to negotiate on each call, and both calls are refused.
    EXPECT_FALSE(graph.process(inputs, outputs));
    EXPECT_FALSE(graph.process(inputs, outputs));
    // x2 never runs on either call.
    EXPECT_EQ(x2.counters.blocks.load(), 0u);
    EXPECT_TRUE(log.contains("Could not set bus formats for source node: inputNode (Tessaron.GraphInput)"));
}

TEST_F(AudioGraphBlockTest, FanOutSharesOneBuffer) {
    // in(bus 0) -> a, in(bus 0) -> b
    auto& a = add<test::CaptureTestNode>("a", "Test.Capture");
    auto& b = add<test::CaptureTestNode>("b", "Test.Capture");
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, a, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, b, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 32, 48000, 4.0f);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, nullptr));
    EXPECT_NE(a.lastInputBuffer, nullptr);
    // Both sinks see the same buffer pointer, so the fan-out does not copy.
    EXPECT_EQ(a.lastInputBuffer, b.lastInputBuffer);
    EXPECT_EQ(graph.getAudioBufferPool()->getMaxNumberOfBuffers(), 2u);
    // Of the pool's two buffers, one is held after the block: the input node's output, which a and
    // b share.
    EXPECT_EQ(availableBuffers(), 1u);
    EXPECT_EQ(b.captured(), input.samples);
}

TEST_F(AudioGraphBlockTest, ANodeAnsweringFalseDoesNotStopTheBlock) {
    // in -> failing(x2) -> out
    FailingGainNode failing;
    failing.setObjectID("failing");
    graph.addNode(failing, false);
    link(graph.getInputNode(), failing);
    link(failing, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(1, 16, 48000, 1.0f);
    PlanarBlock output(1, 16, 48000);
    EXPECT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    // Mono channel 0, frame 15 is filled with 1 + 15 = 16, and the gain of 2 gives 32, so the
    // output arrives even though the node answered false.
    EXPECT_EQ(output.samples[0][15], 32.0f);
    ASSERT_TRUE(graph.stop().isSuccess());
    graph.removeNode(failing);
}

TEST_F(AudioGraphBlockTest, StoppedGraphsRefuseOnEveryPath) {
    PlanarBlock input(2, 32);
    PlanarBlock output(2, 32, 48000, 5.0f);
    // This graph is parsed but never started, so both it and the fixture's graph take the
    // not-started path.
    const auto own = AudioGraphFactory::parseJSON(R"({"sampleRate": 16000, "bufferSize": 160})");
    ASSERT_NE(own, nullptr);
    for (AudioGraph* g : {&graph, own.get()}) {
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_FALSE(g->processBuffer(&input.buffer, &output.buffer));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"[AudioGraph] process is called on an audio graph that is not started."});
    }
    // Neither refusal wrote to the output, so it keeps its 5.0 fill.
    EXPECT_EQ(output.samples[0][0], 5.0f);
}

TEST_F(AudioGraphBlockTest, ListsForUnconnectedGraphNodesAreIgnored) {
    // s -> out; the caller still hands an input buffer every block
    auto& s = add<test::ConstantSourceTestNode>("s", "Test.Constant");
    link(s, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 64);
    PlanarBlock output(2, 64);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    // The input buffer is handed every block but has no connected node to reach, so it never
    // causes another negotiation.
    EXPECT_EQ(s.counters.formatRequests.load(), 1u);
    EXPECT_EQ(output.samples[1][63], 1.0f);
    // with nothing connected at all, nothing runs and nothing is refused
    AudioGraph empty;
    ASSERT_TRUE(empty.start().isSuccess());
    // A graph with nothing connected accepts blocks whether or not buffers are given.
    EXPECT_TRUE(empty.processBuffer(nullptr, nullptr));
    EXPECT_TRUE(empty.processBuffer(&input.buffer, &output.buffer));
}

TEST_F(AudioGraphBlockTest, MutingTheGraphNodesSilencesTheirSide) {
    buildGainChain();
    ASSERT_TRUE(graph.start().isSuccess());
    PlanarBlock input(2, 32, 48000, 1.0f);
    PlanarBlock output(2, 32);
    ASSERT_TRUE(graph.getInputNode().setValue("isMuted", TSAny(true)).isSuccess());
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_TRUE(output.isSilent());
    ASSERT_TRUE(graph.getInputNode().setValue("isMuted", TSAny(false)).isSuccess());
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    // Channel 0, frame 1 is filled with 1 + 1 = 2, doubled to 4, once the input is unmuted.
    EXPECT_EQ(output.samples[0][1], 4.0f);
    ASSERT_TRUE(graph.getOutputNode().setValue("isMuted", TSAny(true)).isSuccess());
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_TRUE(output.isSilent());
}

TEST_F(AudioGraphBlockTest, AnOwnRateGraphFromJsonRunsAt16kInside48kBlocks) {
    const auto own = AudioGraphFactory::parseJSON(R"({
        "sampleRate": 16000, "bufferSize": 160,
        "nodes": [{"id": "x2", "type": "Test.Gain2"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "x2"},
                        {"sourceNode": "x2", "destinationNode": "outputNode"}]})");
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->start().isSuccess());
    auto& x2 = dynamic_cast<test::ScalingTestNode&>(*own->getAudioNodeByID("x2"));
    PlanarBlock input(1, 480, 48000);
    PlanarBlock output(1, 480, 48000);
    input.fillConstant(0.25f);
    for (int block = 0; block < 21; ++block) {
        ASSERT_TRUE(own->processBuffer(&input.buffer, &output.buffer));
    }
    EXPECT_EQ(x2.lastInputBuffer->getSampleRate(), 16000u);
    EXPECT_EQ(x2.lastInputBuffer->getNumberOfFrames(), 160u);
    // 480 frames at 48 kHz last as long as 160 frames at 16 kHz; allowing 3 of the 21 blocks for
    // start-up gives at least 18 inner blocks.
    EXPECT_GE(x2.counters.blocks.load(), 18u);  // one 160-frame graph block per 480-frame device block
    // a constant survives both conversions; the linear converter settles within a few samples
    for (unsigned int f = 0; f < 480; ++f) {
        // The constant 0.25 is doubled to 0.5 by x2 and survives both rate conversions.
        ASSERT_NEAR(output.samples[0][f], 0.5f, 1e-5f) << f;
    }
    EXPECT_EQ(output.buffer.getSampleRate(), 48000u);
}

} // namespace
} // namespace tessaron
