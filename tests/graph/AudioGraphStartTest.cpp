/*
 * Checks what AudioGraph::start prepares and what the first processed block then negotiates: the
 * node execution order, the buffer pool, the format each node is asked for, and the refusals of a
 * second start or stop and of bad processing configurations. Each fixture test builds a fresh
 * graph through add and link and runs blocks through negotiate. The expected orders number the
 * graph's input node 0, its output node 1 and added nodes 2, 3, … in order of addition, as the
 * fan-in test's own comment spells out. Node types named "Test.*" come from the factory installed
 * once per suite.
 */
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tessaron {
namespace {

// The SDK environment is registered with googletest during static initialization, so it is set up
// before any test in the binary runs; googletest owns the environment object, and the pointer is
// kept only so the call is made.
[[maybe_unused]] const auto* const audioGraphStartTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::PlanarBlock;
using Order = std::vector<unsigned int>;

// A processor that reports success without deciding its output format.
class LazyNode : public SingleBusAudioProcessorNode {
public:
    LazyNode() { type = "LazyNode"; }
    // Answers success yet leaves the output format as it was, which the "output format left
    // undecided" case expects to be refused with "Node did not set output bus format."
    bool setBusFormat(AudioBusFormat&, AudioBusFormat&) override { return true; }
    bool process(AudioBus&, AudioBus&) override { return true; }
};

// A processor that forces its output to 44100 Hz whatever it is asked.
class ForcedRateNode : public SingleBusAudioProcessorNode {
public:
    ForcedRateNode() { type = "ForcedRateNode"; }
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        // Channel and frame counts are kept but the rate is overwritten, so with a 48000 Hz caller
        // the connection to the output node sees 44100 on one side and 48000 on the other, which
        // the "a node contradicting its neighbour" case expects to be refused.
        output = AudioBusFormat(44100, input.numberOfChannels, input.numberOfFrames);
        return true;
    }
    bool process(AudioBus&, AudioBus&) override { return true; }
};

// Adds a node by configuration and answers it as an audio node; callers pass only audio node
// types, since getAudioNodeByID answers null for other members, as
// NonAudioNodesAreMembersButNotAudioNodes shows.
AudioNode& addTo(AudioGraph& graph, const std::string& id, const std::string& type) {
    return *graph.getAudioNodeByID(graph.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(type)}}).value());
}

void linkIn(AudioGraph& graph, const AudioNode& source, const AudioNode& destination) {
    // Both bus indices are left to the graph; a failed ASSERT_TRUE returns only from this helper,
    // so the calling test goes on and still reports its later expectations.
    ASSERT_TRUE(graph.connect(source, std::nullopt, destination, std::nullopt).isSuccess());
}

// Runs one block with 2-channel planar buffers of the given rates; answers the first logged error
// of a refusal ("" when the block runs).
std::string runBlock(AudioGraph& graph, unsigned int inRate, unsigned int outRate) {
    // Both buffers have 2 planar channels of 512 frames; only the rates vary, so a refusal can be
    // pinned on a rate.
    PlanarBlock input(2, 512, inRate);
    PlanarBlock output(2, 512, outRate);
    // The capture must exist before processBuffer, because negotiation runs inside that call and
    // logs its refusal there.
    test::CapturingLogDestination log(LogLevel::Error);
    if (graph.processBuffer(&input.buffer, &output.buffer)) {
        return "";
    }
    const auto messages = log.messages();
    // A refusal that logs nothing is marked with a text no test expects, so it can never read as a
    // successful block.
    return messages.empty() ? "<refused without a message>" : messages.front();
}

class AudioGraphStartTest : public ::testing::Test {
protected:
    // Installed once for the suite so that addNode can create the "Test.*" types every test uses.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    AudioNode& add(const std::string& id, const std::string& type) { return addTo(graph, id, type); }
    void link(const AudioNode& source, const AudioNode& destination) { linkIn(graph, source, destination); }
    std::string negotiate(unsigned int inRate, unsigned int outRate) { return runBlock(graph, inRate, outRate); }

    AudioGraph graph;
};

TEST_F(AudioGraphStartTest, ExecutionOrderRunsAChainFromInputToOutput) {
    // in -> p -> out
    AudioNode& p = add("p", "Test.Passthrough");
    link(graph.getInputNode(), p);
    link(p, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(graph.getNodeExecutionOrder(), (Order{0, 2, 1}));
}

TEST_F(AudioGraphStartTest, AnUnconnectedInputNodeIsLeftOut) {
    // s -> out
    AudioNode& s = add("s", "Test.Constant");
    link(s, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    // The input node, feeding nothing here, is absent: only s (ID 2) and the output node (ID 1)
    // are ordered.
    EXPECT_EQ(graph.getNodeExecutionOrder(), (Order{2, 1}));
}

TEST_F(AudioGraphStartTest, IsolatedNodesAndLoosePairsAreNeitherOrderedNorAsked) {
    // in -> p -> out; lone; a -> b joined to nothing else
    AudioNode& p = add("p", "Test.Passthrough");
    auto& lone = dynamic_cast<test::ScalingTestNode&>(add("lone", "Test.Passthrough"));
    auto& a = dynamic_cast<test::ConstantSourceTestNode&>(add("a", "Test.Constant"));
    auto& b = dynamic_cast<test::CaptureTestNode&>(add("b", "Test.Capture"));
    link(graph.getInputNode(), p);
    link(p, graph.getOutputNode());
    link(a, b);
    ASSERT_TRUE(graph.start().isSuccess());
    // lone (ID 3), a (4) and b (5) reach neither graph node, so the order holds only in, p and
    // out, and after a block none of the three has been asked for a format or run.
    EXPECT_EQ(graph.getNodeExecutionOrder(), (Order{0, 2, 1}));
    EXPECT_EQ(negotiate(48000, 48000), "");
    EXPECT_EQ(lone.counters.formatRequests.load(), 0u);
    EXPECT_EQ(a.counters.formatRequests.load(), 0u);
    EXPECT_EQ(b.counters.blocks.load(), 0u);
}

TEST_F(AudioGraphStartTest, FanInWaitsForEveryFeeder) {
    // in -> A -> M(0), in -> B -> M(1), M -> out; IDs A 2, B 3, M 4
    AudioNode& a = add("A", "Test.Passthrough");
    AudioNode& b = add("B", "Test.Passthrough");
    AudioNode& m = add("M", "Test.Mixer2");
    // M is added before its feeders are connected; the order still follows the edges
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, a, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, b, std::nullopt).isSuccess());
    // b is linked into M before a, yet the expected order lists A (2) before B (3), both before M
    // (4): connecting order does not decide execution order.
    link(b, m);
    link(a, m);
    link(m, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(graph.getNodeExecutionOrder(), (Order{0, 2, 3, 4, 1}));
}

TEST_F(AudioGraphStartTest, ANodeAddedBeforeItsFeederRunsAfterIt) {
    // in -> first -> second -> out, with second added first
    AudioNode& second = add("second", "Test.Passthrough");
    AudioNode& first = add("first", "Test.Passthrough");
    link(graph.getInputNode(), first);
    link(first, second);
    link(second, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    // second has ID 2 and first ID 3, yet first must run before second: {0, 3, 2, 1}.
    EXPECT_EQ(graph.getNodeExecutionOrder(), (Order{0, 3, 2, 1}));
}

// The order as passes over the nodes in order of addition make it, each taking every node whose
// feeders are all taken (also earlier in the same pass); nodes connected to nothing, or joined to
// neither graph node, are passed over. `alive` ascending; edges as (source, destination).
Order orderOfPasses(const std::vector<unsigned int>& alive, const std::set<std::pair<unsigned int, unsigned int>>& edges) {
    // Starts from the two graph nodes and joins, until nothing changes, the other end of any edge
    // with exactly one joined end, edges counting in either direction. Passes repeat because a
    // node joined late can qualify an earlier edge: with edges {(2,5), (5,1)} the first pass skips
    // (2,5) and joins 5 through (5,1), the second joins 2.
    std::set<unsigned int> joined{0, 1};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [a, b] : edges) {
            if (joined.count(a) != joined.count(b)) {
                joined.insert(a);
                joined.insert(b);
                grew = true;
            }
        }
    }
    Order order;
    std::set<unsigned int> visited;
    // Each pass walks the surviving IDs ascending, which is order of addition; a node is settled
    // either by being passed over or by being appended.
    while (visited.size() < alive.size()) {
        const std::size_t before = visited.size();
        for (const unsigned int id : alive) {
            if (visited.count(id) != 0) {
                continue;
            }
            // connected records whether any edge touches the node; feedersTaken stays true only if
            // every edge ending at it starts at a node already settled, including one settled
            // earlier in the same pass.
            bool connected = false;
            bool feedersTaken = true;
            for (const auto& [a, b] : edges) {
                connected = connected || a == id || b == id;
                feedersTaken = feedersTaken && (b != id || visited.count(a) != 0);
            }
            if (!connected || joined.count(id) == 0) {
                visited.insert(id);
            } else if (feedersTaken) {
                order.push_back(id);
                visited.insert(id);
            }
        }
        // A pass that settles nothing ends the loop, so nodes whose feeders can never all be taken
        // make the function return instead of looping forever.
        if (visited.size() == before) {
            break;
        }
    }
    return order;
}

TEST_F(AudioGraphStartTest, ExecutionOrderIsThatOfPassesOverTheNodesInOrderOfAddition) {
    const char* const types[] = {"Test.Passthrough", "Test.Mixer2", "Test.Constant", "Test.Capture"};
    // Seeded generators make every graph repeatable; the seed is printed with any mismatch.
    for (unsigned int seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        AudioGraph g;
        // The expected IDs mirror the graph's numbering: input 0, output 1, the i-th added node i
        // + 2.
        std::map<const AudioNode*, unsigned int> ids{{&g.getInputNode(), 0}, {&g.getOutputNode(), 1}};
        std::vector<AudioNode*> members{&g.getInputNode(), &g.getOutputNode()};
        for (unsigned int i = 0; i < 14; ++i) {
            members.push_back(&addTo(g, "n" + std::to_string(i), types[random() % 4]));
            ids[members.back()] = i + 2;
        }
        std::set<std::pair<unsigned int, unsigned int>> edges;
        for (int attempt = 0; attempt < 30; ++attempt) {
            // Source and destination may be the same node or already joined; the graph's refusals
            // (cycle, occupied bus, no buses) leave no edge, and only accepted connections are
            // recorded.
            const AudioNode& source = *members[random() % members.size()];
            const AudioNode& destination = *members[random() % members.size()];
            // Bus counts are checked first so the modulo below never divides by zero; the edge set
            // keeps node pairs only, so two connections between one pair count once, which does
            // not change the order.
            if (source.getNumberOfOutputs() > 0 && destination.getNumberOfInputs() > 0 &&
                g.connect(source, 0u, destination, random() % destination.getNumberOfInputs()).isSuccess()) {
                edges.insert({ids[&source], ids[&destination]});
            }
        }
        // Two nodes leave with their connections.
        for (int removal = 0; removal < 2; ++removal) {
            // Indices start at 2 so neither graph node is drawn; the graph refuses to remove
            // those.
            const std::size_t index = 2 + random() % (members.size() - 2);
            const unsigned int id = ids[members[index]];
            ASSERT_TRUE(g.removeNode(*members[index]).isSuccess());
            members.erase(members.begin() + static_cast<long>(index));
            // The model drops every edge touching the removed ID, as the graph drops the node's
            // connections.
            std::erase_if(edges, [id](const auto& edge) { return edge.first == id || edge.second == id; });
        }
        std::vector<unsigned int> alive;
        for (const AudioNode* member : members) {
            alive.push_back(ids[member]);
        }
        ASSERT_TRUE(g.start().isSuccess());
        EXPECT_EQ(g.getNodeExecutionOrder(), orderOfPasses(alive, edges)) << "seed " << seed;
    }
}

TEST_F(AudioGraphStartTest, StartAndStopRefuseTheSecondCall) {
    // errorOf answers "<success>" for a successful result and otherwise the error text; the stop
    // refusal carries the "[AudioGraph]" prefix while the start refusal does not, and both are
    // compared exactly.
    EXPECT_EQ(errorOf(graph.start()), "<success>");
    EXPECT_TRUE(graph.isRunning());
    EXPECT_EQ(errorOf(graph.start()), "Could not start audio graph because it is already running.");
    EXPECT_EQ(errorOf(graph.stop()), "<success>");
    EXPECT_EQ(errorOf(graph.stop()), "[AudioGraph] Could not stop audio graph because it is not running.");
    EXPECT_FALSE(graph.isRunning());
}

TEST_F(AudioGraphStartTest, ThePoolHoldsOneBufferPerConnection) {
    // in -> p -> q -> out: three connections
    AudioNode& p = add("p", "Test.Passthrough");
    AudioNode& q = add("q", "Test.Passthrough");
    link(graph.getInputNode(), p);
    link(p, q);
    link(q, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    ASSERT_NE(graph.getAudioBufferPool(), nullptr);
    // One buffer per connection: in -> p, p -> q and q -> out make 3; the maxima of 2 channels and
    // 48000 frames are those of a graph built without configuration.
    EXPECT_EQ(graph.getAudioBufferPool()->getMaxNumberOfBuffers(), 3u);
    EXPECT_EQ(graph.getAudioBufferPool()->getMaxNumberOfChannels(), 2u);
    EXPECT_EQ(graph.getAudioBufferPool()->getMaxNumberOfFrames(), 48000u);
    AudioGraph empty;
    ASSERT_TRUE(empty.start().isSuccess());
    // A graph with no connections still gets a pool, holding zero buffers.
    EXPECT_EQ(empty.getAudioBufferPool()->getMaxNumberOfBuffers(), 0u);
}

TEST_F(AudioGraphStartTest, APoolOfMoreThan256MiBIsRefused) {
    // in(6 buses) -> six sinks, 64 channels x 192000 frames each: 281 MiB
    AudioGraph big("big", TSAnyMap{{"numberOfInputs", TSAny(6)},
                                   {"maxNumberOfChannels", TSAny(64)},
                                   {"maxNumberOfFrames", TSAny(192000)}});
    for (int i = 0; i < 6; ++i) {
        const std::string id = big.addNode(TSAnyMap{{"id", TSAny("c" + std::to_string(i))}, {"type", TSAny("Test.Capture")}}).value();
        ASSERT_TRUE(big.connect(big.getInputNode(), std::nullopt, *big.getAudioNodeByID(id), std::nullopt).isSuccess());
    }
    // Six connections, one buffer each, of 64 × 192000 samples: at 4 bytes per float sample that
    // is 6 × 64 × 192000 × 4 = 294,912,000 bytes, 281.25 MiB, which the message gives as 281.
    EXPECT_EQ(errorOf(big.start()), "Could not start audio graph because its buffers would take 281 MiB, more than 256 MiB.");
    EXPECT_FALSE(big.isRunning());
    // A refused start leaves the graph stopped and no pool behind.
    EXPECT_EQ(big.getAudioBufferPool(), nullptr);
}

TEST_F(AudioGraphStartTest, NegotiationSpreadsTheCallersFormatAlongTheChain) {
    // in -> p -> out
    auto& p = dynamic_cast<test::ScalingTestNode&>(add("p", "Test.Passthrough"));
    link(graph.getInputNode(), p);
    link(p, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(negotiate(48000, 48000), "");
    // p is asked for a format once for the first block, and its buffers carry the caller's 48000
    // Hz, 2 channels, 512 frames and planar layout from runBlock.
    EXPECT_EQ(p.counters.formatRequests.load(), 1u);
    ASSERT_NE(p.lastInputBuffer, nullptr);
    ASSERT_NE(p.lastOutputBuffer, nullptr);
    for (const AudioBuffer<float>* buffer : {p.lastInputBuffer, p.lastOutputBuffer}) {
        EXPECT_EQ(buffer->getSampleRate(), 48000u);
        EXPECT_EQ(buffer->getNumberOfChannels(), 2u);
        EXPECT_EQ(buffer->getNumberOfFrames(), 512u);
        EXPECT_FALSE(buffer->getIsInterleaved());
    }
}

TEST_F(AudioGraphStartTest, NegotiationRefusalsNameTheNodeAndTheReason) {
    const std::string prefix = "[AudioGraph] Could not set audio formats for all nodes: Could not set audio format for node '";
    struct Case {
        const char* name;
        std::function<void(AudioGraph&)> build;
        unsigned int inRate;
        unsigned int outRate;
        std::string expectedStart;
    };
    // lazy and forced live on this stack frame and are added with takeOver false, so the graph of
    // each case, destroyed at the end of its loop iteration, leaves them alive; each is used by
    // one case only.
    LazyNode lazy;
    lazy.setObjectID("lazy");
    ForcedRateNode forced;
    forced.setObjectID("forced");
    const Case cases[] = {
        {"rates differ across a processor",
         [](AudioGraph& g) {
             AudioNode& p = addTo(g, "p", "Test.Passthrough");
             linkIn(g, g.getInputNode(), p);
             linkIn(g, p, g.getOutputNode());
         },
         48000, 44100,
         prefix + "p (Test.Passthrough)': Could not set bus formats for processor node: p (Test.Passthrough) input "
                  "bus formats: [(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 512)] output bus formats: "
                  "[(sampleRate: 44100, numberOfChannels: 2, numberOfFrames: 512)]"},
        {"caller rate 0",
         [](AudioGraph& g) {
             AudioNode& p = addTo(g, "p", "Test.Passthrough");
             linkIn(g, g.getInputNode(), p);
             linkIn(g, p, g.getOutputNode());
         },
         0, 48000, prefix + "inputNode (Tessaron.GraphInput)': Could not set bus formats for source node: "},
        {"output format left undecided",
         [&lazy](AudioGraph& g) {
             g.addNode(lazy, false);
             AudioNode& c = addTo(g, "c", "Test.Capture");
             linkIn(g, g.getInputNode(), lazy);
             linkIn(g, lazy, c);
         },
         48000, 48000, prefix + "lazy (LazyNode)': Node did not set output bus format."},
        {"a node contradicting its neighbour",
         [&forced](AudioGraph& g) {
             g.addNode(forced, false);
             linkIn(g, g.getInputNode(), forced);
             linkIn(g, forced, g.getOutputNode());
         },
         48000, 48000,
         prefix + "forced (ForcedRateNode)': Source and destination bus formats do not match for connection: forced "
                  "(ForcedRateNode) -> outputNode (Tessaron.GraphOutput)"},
    };
    for (const Case& c : cases) {
        AudioGraph g;
        c.build(g);
        // Start succeeds in every case: negotiation happens only at the first block, where
        // runBlock collects the refusal.
        ASSERT_TRUE(g.start().isSuccess()) << c.name;
        const std::string reason = runBlock(g, c.inRate, c.outRate);
        // Only the expected start of the message is compared, so whatever follows it does not
        // matter; for the rate 0 case that start ends right after "source node: ".
        EXPECT_EQ(reason.substr(0, c.expectedStart.size()), c.expectedStart) << c.name << ": " << reason;
    }
}

TEST_F(AudioGraphStartTest, EveryStartNegotiatesAgainAtTheFirstBlock) {
    // in -> p -> out
    auto& p = dynamic_cast<test::ScalingTestNode&>(add("p", "Test.Passthrough"));
    link(graph.getInputNode(), p);
    link(p, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(negotiate(48000, 48000), "");
    EXPECT_EQ(negotiate(48000, 48000), "");
    // A second block on the same start does not negotiate again.
    EXPECT_EQ(p.counters.formatRequests.load(), 1u);
    ASSERT_TRUE(graph.stop().isSuccess());
    // After stop the buffers of both connections are back in the pool.
    EXPECT_EQ(graph.getAudioBufferPool()->getNumberOfAvailableBuffers(), 2u);
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(negotiate(48000, 48000), "");
    EXPECT_EQ(p.counters.formatRequests.load(), 2u);
}

TEST_F(AudioGraphStartTest, ProcessingConfigCannotChangeWhileRunningOrWithABadSize) {
    // in -> x2 -> out at 16 kHz inside 48 kHz blocks
    AudioNode& x2 = add("x2", "Test.Gain2");
    link(graph.getInputNode(), x2);
    link(x2, graph.getOutputNode());
    // 16000 Hz with 160-frame blocks gives the graph a rate of its own; the refused values below
    // must leave this configuration in place, which the blocks after start confirm.
    graph.setProcessingConfig(16000, 160);
    for (const auto& [sampleRate, bufferSize, refusal] :
         {std::tuple{16000u, 0u, "bufferSize must be between 1 and 48000, got 0."},
          std::tuple{999u, 160u, "sampleRate must be between 1000 and 768000, got 999."},
          std::tuple{768001u, 160u, "sampleRate must be between 1000 and 768000, got 768001."}}) {
        test::CapturingLogDestination log(LogLevel::Error);
        // Refusals are only logged; no answer of setProcessingConfig is read.
        graph.setProcessingConfig(sampleRate, bufferSize);
        EXPECT_TRUE(log.contains(std::string("[AudioGraph] Could not change the processing configuration: ") + refusal));
    }
    ASSERT_TRUE(graph.start().isSuccess());
    {
        test::CapturingLogDestination log(LogLevel::Error);
        graph.setProcessingConfig(0, 512);
        EXPECT_TRUE(log.contains(
            "[AudioGraph] Could not change the processing configuration because the audio graph is running."));
    }
    // the own-rate stage is still there: a 480-frame block at 48 kHz runs 160-frame blocks at 16 kHz
    PlanarBlock input(2, 480, 48000);
    PlanarBlock output(2, 480, 48000);
    input.fillConstant(0.25f);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    }
    auto& node = dynamic_cast<test::ScalingTestNode&>(x2);
    ASSERT_NE(node.lastInputBuffer, nullptr);
    EXPECT_EQ(node.lastInputBuffer->getSampleRate(), 16000u);
    EXPECT_EQ(node.lastInputBuffer->getNumberOfFrames(), 160u);
    ASSERT_TRUE(graph.stop().isSuccess());
    // stopped, the stage can go: blocks then run at the caller's rate
    graph.setProcessingConfig(0, 0);
    ASSERT_TRUE(graph.start().isSuccess());
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(node.lastInputBuffer->getNumberOfFrames(), 480u);
    // x2 doubles the constant 0.25 input, so the last frame of the second channel holds 0.5 with
    // no rate stage between.
    EXPECT_EQ(output.samples[1][479], 0.5f);
}

} // namespace
} // namespace tessaron
