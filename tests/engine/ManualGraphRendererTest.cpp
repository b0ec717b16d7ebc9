/*
 * Tests ManualGraphRenderer, the engine whose "process" action runs one host block through its
 * audio graph directly on the caller's memory. Engines are built from a configuration holding a
 * "graph" map, either directly or through the SDK root or the facade. Each block is described by
 * blockParameters over HostBlock buffers in mono, planar or interleaved layout, and the output is
 * compared with a second block filled the same way. The tests cover replacing the graph and the
 * order of the refusals: sizes, buffer pointers and limits come before the graph's own refusal.
 * Refusals before the graph leave the output untouched, while the graph's refusal clears it.
 * Steady blocks must allocate nothing.
 */
#include "tessaron/engine/ManualGraphRenderer.h"

#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/HostBlock.h"
#include "support/TestGraphs.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Same global SDK environment as the other engine tests; gtest takes ownership and sets it up once
// for the binary.
[[maybe_unused]] const auto* const manualGraphRendererTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::blockParameters;
using test::HostBlock;
using test::HostLayout;
using test::mapOf;

// in -> out
const char* const manualPassthroughGraph =
    R"({"objectID": "passthrough", "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";
// in -> gain(x2) -> out
const char* const doublerGraph = R"({"objectID": "doubler", "nodes": [{"id": "gain", "type": "Test.Gain2"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                    {"sourceNode": "gain", "destinationNode": "outputNode"}]})";
// constant(0.5) -> out; the input node feeds nothing
const char* const sourceOnlyGraph = R"({"objectID": "sourceOnly",
    "nodes": [{"id": "constant", "type": "Test.Constant", "config": {"value": 0.5}}],
    "connections": [{"sourceNode": "constant", "destinationNode": "outputNode"}]})";
// in -> capture; the output node is fed by nothing
const char* const manualSinkOnlyGraph = R"({"objectID": "sinkOnly", "nodes": [{"id": "capture", "type": "Test.Capture"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "capture"}]})";

// Written into outputs so that a block still holding it after a call shows the call never wrote
// there; the graph's refusal and an unfed output node write 0 instead.
constexpr float sentinel = -7.0f;

// Parses the graph JSON into a map and places it under "graph", the only key these engines are
// configured with here.
TSAnyMap engineConfiguration(const char* graphJson) { return TSAnyMap{{"graph", TSAny(TSAnyMap(graphJson))}}; }


Result<TSAny> process(ManualGraphRenderer& engine, const TSAnyMap& params) { return engine.callAction("process", params); }

// Success alone is not enough: the answer must be a Bool holding true, so a success carrying an
// empty value fails.
bool answeredTrue(const Result<TSAny>& result) {
    return result.isSuccess() && result.value().type() == TSAnyType::Bool && TSAny::convert<bool>(result.value());
}

class ManualGraphRendererTest : public ::testing::Test {
protected:
    // Engines in this suite build nodes of Test.* types, so the factory is installed once before
    // any of its tests.
    static void SetUpTestSuite() { test::installTestNodeFactory(); }
};

// The engine is built first, then a block scope is opened and work is queued inside it; closing
// the scope hands the work off. The counter shows that the hand-off itself allocates nothing on
// this thread, and the future shows that the work still ran.
TEST_F(ManualGraphRendererTest, MakingTheEngineStartsTheHandOffThreadSoABlockOnlyEnqueues) {
    // The work an engine destroyed from its own block hands off, in the first block of the process.
    const ManualGraphRenderer engine("handOff", engineConfiguration(manualPassthroughGraph));
    std::promise<void> ran;
    // Held in an optional so that the scope can be closed at a chosen point, after the counter
    // exists.
    std::optional<DeferredWork::BlockScope> block;
    block.emplace();
    DeferredWork::runLater([&ran] { ran.set_value(); });
    // Counting starts here, so allocations made by runLater itself are not counted; only the end
    // of the scope is measured.
    const test::AllocationCounter counter;
    block.reset();
    EXPECT_EQ(counter.threadCount(), 0u);
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(ManualGraphRendererTest, AManualEngineFromTheRootAnswersTheEngineValues) {
    TessaronSDK& root = TessaronSDK::getInstance();
    TSAnyMap configuration = engineConfiguration(manualPassthroughGraph);
    configuration.set("title", TSAny("Desk"));
    configuration.set("colour", TSAny("red"));  // unknown: skipped without a message
    const Result<std::string> created = root.createEngine(
        {{"type", TSAny("Manual")}, {"objectID", TSAny("desk")}, {"configuration", TSAny(configuration)}});
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    // The store answers an optional pointer; the double dereference and the reference dynamic_cast
    // throw if the object is missing or of another type.
    auto& engine = dynamic_cast<ManualGraphRenderer&>(**TessaronObjectStore::getInstance().findObjectByID("desk"));

    // The type was given as "Manual" and reads back as "Tessaron.Manual".
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("type").value()), "Tessaron.Manual");
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("title").value()), "Desk");
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("description").value()), "");
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("graph").value()), "passthrough");
    // The integer 7 is stored as the text "7".
    ASSERT_TRUE(engine.setValue("description", TSAny(7)).isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("description").value()), "7");

    // The manual engine keeps the base's answers for isRunning, start and stop.
    EXPECT_EQ(errorOf(engine.getValue("isRunning")), "Property `isRunning` does not have a value.");
    EXPECT_EQ(errorOf(engine.setValue("isRunning", TSAny(true))), "Property `isRunning` is read-only.");
    EXPECT_EQ(errorOf(engine.callAction("start", {})), "Action `start` is not implemented.");
    EXPECT_EQ(errorOf(engine.callAction("stop", {})), "Action `stop` is not implemented.");
    // "colour" was skipped when the engine was created, so reading it fails like any unknown key.
    EXPECT_EQ(errorOf(engine.getValue("colour")), "Key `colour` is not a valid key.");

    const TSAnyMap state = mapOf(engine.callAction("getState", {}).value());
    EXPECT_EQ(state.get<std::string>("type"), "Tessaron.Manual");
    EXPECT_EQ(state.get<std::string>("objectType"), "engine");
    EXPECT_EQ(state.get<std::string>("objectSubtype"), "Tessaron.Manual");
    const TSAnyMap properties = state.get<TSAnyMap>("properties");
    EXPECT_TRUE(properties.hasKey("title"));
    EXPECT_FALSE(properties.hasKey("isRunning"));

    // The graph is the engine's child and leaves the store with it.
    EXPECT_TRUE(TessaronObjectStore::getInstance().findObjectByURI("tessaron.desk.passthrough").has_value());
    // Destroying the engine also removes the graph's ID, as the comment above states.
    ASSERT_TRUE(root.destroyEngine("desk").isSuccess());
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("passthrough").has_value());
}

// One block shape and graph: factor is what the graph multiplies each sample by, 1 for passthrough
// and 2 for doubler.
struct LayoutCase {
    const char* name;
    HostLayout layout;
    unsigned int channels;
    unsigned int frames;
    bool inPlace;  // the output pointer is the input pointer
    const char* graph;
    float factor;
};

// The 48000-frame interleaved case uses the largest interleaved block accepted, as the limit
// message in the empty and oversized test states.
TEST_F(ManualGraphRendererTest, EveryLayoutComesBackInTheHostsMemoryChannelByChannel) {
    const std::vector<LayoutCase> cases = {
        {"mono", HostLayout::Mono, 1, 480, false, manualPassthroughGraph, 1.0f},
        {"mono in place", HostLayout::Mono, 1, 480, true, doublerGraph, 2.0f},
        {"planar stereo", HostLayout::Planar, 2, 128, false, manualPassthroughGraph, 1.0f},
        {"planar stereo in place", HostLayout::Planar, 2, 128, true, doublerGraph, 2.0f},
        {"interleaved stereo, the whole scratch", HostLayout::Interleaved, 2, 48000, false, manualPassthroughGraph, 1.0f},
        {"interleaved stereo in place", HostLayout::Interleaved, 2, 480, true, doublerGraph, 2.0f},
    };
    for (const LayoutCase& c : cases) {
        ManualGraphRenderer engine("e", engineConfiguration(c.graph));
        HostBlock input(c.layout, c.channels, c.frames);
        input.fillRamps(1.0f);
        HostBlock separateOutput(c.layout, c.channels, c.frames);
        separateOutput.fill(sentinel);
        // In place, the output is the input block itself, so the doubler reads and writes the same
        // memory.
        HostBlock& output = c.inPlace ? input : separateOutput;
        HostBlock expected(c.layout, c.channels, c.frames);
        expected.fillRamps(1.0f);

        ASSERT_TRUE(answeredTrue(process(engine, blockParameters(&input, &output))))
            << c.name;
        unsigned int mismatches = 0;
        for (unsigned int channel = 0; channel < c.channels; ++channel) {
            for (unsigned int frame = 0; frame < c.frames; ++frame) {
                // Counting mismatches reports each case once instead of once per sample; exact
                // equality holds because copying and doubling a float are exact for these values.
                mismatches += output.at(channel, frame) != expected.at(channel, frame) * c.factor ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        // With a separate output, the input must come back unchanged.
        if (!c.inPlace) {
            EXPECT_TRUE(input.equals(expected)) << c.name << ": the input was written";
        }
    }
}

TEST_F(ManualGraphRendererTest, AMonoBlockIgnoresIsInterleavedEntirely) {
    ManualGraphRenderer engine("e", engineConfiguration(manualPassthroughGraph));
    HostBlock input(HostLayout::Mono, 1, 64);
    input.fillRamps(0.0f);
    HostBlock output(HostLayout::Mono, 1, 64);
    TSAnyMap params = blockParameters(&input, &output);
    // Not even read: a value no bool conversion accepts passes.
    params.set("isInterleaved", TSAny(TSAnyMap{{"odd", TSAny(1)}}));
    ASSERT_TRUE(answeredTrue(process(engine, params)));
    // Passthrough: the output equals the input sample for sample.
    EXPECT_TRUE(output.equals(input));
}

TEST_F(ManualGraphRendererTest, ABlockWithoutBuffersReachesTheGraphWhichRunsItOrRefusesIt) {
    // constant -> capture, joined to neither graph node: the block runs. in -> out: the graph
    // refuses the missing output bus, and the answer says so.
    ManualGraphRenderer unjoined("e", engineConfiguration("{}"));
    // Sizes only, with neither buffer key present.
    const TSAnyMap sizes{{"numChannels", TSAny(2)}, {"numFrames", TSAny(64)}, {"sampleRate", TSAny(48000)}};
    EXPECT_TRUE(answeredTrue(process(unjoined, sizes)));
    ManualGraphRenderer joined("e", engineConfiguration(manualPassthroughGraph));
    // The graph's refusal quotes the sizes given: 2 channels, 64 frames, 48000 Hz.
    EXPECT_EQ(errorOf(process(joined, sizes)),
              "The audio graph refused the block of 2 channels and 64 frames at 48000 Hz.");
}

// Each size is tried twice: erased, then set to an empty vector. The first call is refused as
// missing and the second as not a finite number, each naming the key.
TEST_F(ManualGraphRendererTest, MissingAndMistypedSizesAreRefusedNamingTheParameter) {
    ManualGraphRenderer engine("e", engineConfiguration(doublerGraph));
    // The gain node's block counter shows whether any call reached the graph; it must stay 0 after
    // all six refusals.
    auto& gain = test::nodeNamed<test::ScalingTestNode>("gain");
    const TSAnyMap complete{{"numChannels", TSAny(1)}, {"numFrames", TSAny(64)}, {"sampleRate", TSAny(48000)}};
    for (const char* key : {"numChannels", "numFrames", "sampleRate"}) {
        TSAnyMap params = complete;
        params.erase(key);
        EXPECT_EQ(test::errorOf(process(engine, params)), "Missing '" + std::string(key) + "' parameter in process action.");
        params.set(key, TSAny(TSAnyVector{}));
        const Result<TSAny> refused = process(engine, params);
        ASSERT_TRUE(refused.isError()) << key;
        EXPECT_EQ(refused.error().message, "Value for key '" + std::string(key) + "' must be a finite number.");
    }
    EXPECT_EQ(gain.counters.blocks.load(), 0u);
}

// Two configurations that leave no graph: an empty map, and a graph map whose "config" is the
// number 5.
TEST_F(ManualGraphRendererTest, WithoutAGraphProcessingAndTheGraphValueAreRefused) {
    // "config" that is not a map builds no graph: the configuration's result is dropped.
    for (const TSAnyMap& configuration :
         {TSAnyMap{}, TSAnyMap{{"graph", TSAny(TSAnyMap{{"config", TSAny(5)}})}}}) {
        ManualGraphRenderer engine("e", configuration);
        HostBlock output(HostLayout::Mono, 1, 16);
        output.fill(sentinel);
        // No input buffer is passed, and the missing graph is still what the call is refused for.
        EXPECT_EQ(errorOf(process(engine, blockParameters(nullptr, &output))), "Audio graph is not set.");
        EXPECT_EQ(errorOf(engine.getValue("graph")), "Audio graph is not set.");
        // The refusal leaves the host's output untouched.
        EXPECT_TRUE(output.isFilledWith(sentinel));
    }
}

// A successful "graph" value replaces the old graph and removes it from the store. Failed values
// leave the current graph in place, whether they answer an error or throw.
TEST_F(ManualGraphRendererTest, EachGraphValueReplacesTheGraphAndAFailedOneKeepsIt) {
    ManualGraphRenderer engine("e", engineConfiguration(manualPassthroughGraph));
    ASSERT_TRUE(engine.setValue("graph", TSAny(TSAnyMap(doublerGraph))).isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("graph").value()), "doubler");
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("passthrough").has_value());

    EXPECT_EQ(errorOf(engine.setValue("graph", TSAny(TSAnyMap{{"config", TSAny("x")}}))), "Could not create audio graph.");
    // An unknown node type makes setValue throw rather than answer an error; the cast discards the
    // result the call would have returned.
    EXPECT_THROW(static_cast<void>(engine.setValue(
                     "graph", TSAny(TSAnyMap(R"({"objectID": "broken", "nodes": [{"id": "n", "type": "Test.Nothing"}]})")))),
                 std::exception);
    // A value that is not a map fails the conversion and throws BadAnyCast.
    EXPECT_THROW(static_cast<void>(engine.setValue("graph", TSAny("not a map"))), BadAnyCast);
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("graph").value()), "doubler");

    // The replacement is started and runs the blocks.
    HostBlock block(HostLayout::Mono, 1, 32);
    block.fill(0.25f);
    // With the doubler now in use, 0.25 in place becomes 0.5.
    ASSERT_TRUE(answeredTrue(process(engine, blockParameters(&block, &block))));
    EXPECT_TRUE(block.isFilledWith(0.5f));

    // Without an ID, a graph gets a fresh one from the store.
    ASSERT_TRUE(engine.setValue("graph", TSAny(TSAnyMap("{}"))).isSuccess());
    // rfind from position 0 can only match at the start, so this checks that the generated ID
    // begins with "graph".
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("graph").value()).rfind("graph", 0), 0u);
}

// ---- Refusals and cleared outputs -------------------------------------------------------------

TEST_F(ManualGraphRendererTest, ABufferValueThatIsNotANonNullPointerIsRefusedBeforeTheGraph) {
    // The gain node shows whether any refused call reached the graph.
    ManualGraphRenderer engine("e", engineConfiguration(doublerGraph));
    auto& gain = test::nodeNamed<test::ScalingTestNode>("gain");
    HostBlock block(HostLayout::Mono, 1, 32);
    block.fill(sentinel);
    // An integer, an empty value, a typed null pointer and a string that looks like an address are
    // each refused, for both buffer keys.
    const std::vector<TSAny> notPointers = {TSAny(12345), TSAny(), TSAny(static_cast<float*>(nullptr)), TSAny("0x10")};
    for (const char* key : {"inputBuffer", "outputBuffer"}) {
        for (const TSAny& value : notPointers) {
            TSAnyMap params = blockParameters(&block, &block);
            params.set(key, value);
            EXPECT_EQ(errorOf(process(engine, params)),
                      "Parameter '" + std::string(key) + "' must be a non-null buffer pointer.")
                << key << " " << static_cast<int>(value.type());
        }
    }
    EXPECT_EQ(gain.counters.blocks.load(), 0u);
    // All eight refusals come before the graph: the gain never ran and the in-place block still
    // holds the sentinel.
    EXPECT_TRUE(block.isFilledWith(sentinel));
}

TEST_F(ManualGraphRendererTest, EmptyAndOversizedInterleavedBlocksAreRefusedBeforeAnyProcessing) {
    ManualGraphRenderer engine("e", engineConfiguration(doublerGraph));
    auto& gain = test::nodeNamed<test::ScalingTestNode>("gain");
    struct Case {
        HostLayout layout;
        unsigned int channels;
        unsigned int frames;
        const char* error;
    };
    const char* const empty = "Parameters 'numChannels' and 'numFrames' must be greater than 0.";
    const char* const tooLarge = "Interleaved blocks are limited to 2 channels and 48000 frames.";
    // Zero channels or zero frames is empty in any layout; 3 interleaved channels or 48001 frames
    // is over the interleaved limit.
    const std::vector<Case> cases = {
        {HostLayout::Mono, 0, 16, empty},
        {HostLayout::Mono, 1, 0, empty},
        {HostLayout::Interleaved, 2, 0, empty},
        {HostLayout::Interleaved, 3, 16, tooLarge},
        {HostLayout::Interleaved, 2, 48001, tooLarge},
    };
    for (const Case& c : cases) {
        // Memory of the block's true size, so that AddressSanitizer sees any write past the scratch.
        HostBlock input(c.layout, std::max(c.channels, 1u), std::max(c.frames, 1u));
        input.fillRamps(0.0f);
        HostBlock output(c.layout, std::max(c.channels, 1u), std::max(c.frames, 1u));
        output.fill(sentinel);
        TSAnyMap params = blockParameters(&input, &output);
        params.set("numChannels", TSAny(c.channels));
        params.set("numFrames", TSAny(c.frames));
        EXPECT_EQ(errorOf(process(engine, params)), c.error) << c.channels << " x " << c.frames;
        // None of these refusals writes the output.
        EXPECT_TRUE(output.isFilledWith(sentinel)) << c.channels << " x " << c.frames;
    }
    EXPECT_EQ(gain.counters.blocks.load(), 0u);
}

// The graph is set up for 2 channels and needs a non-zero sample rate, so 3 planar channels and a
// rate of 0 reach it and are refused by it.
TEST_F(ManualGraphRendererTest, ABlockTheGraphRefusesAnswersTheRefusalAndClearsTheHostsOutput) {
    struct Case {
        const char* name;
        HostLayout layout;
        unsigned int channels;
        unsigned int frames;
        unsigned int sampleRate;
        const char* refusal;
    };
    // The graph holds 2 channels of 48000 frames and needs a sample rate.
    const std::vector<Case> cases = {
        {"3 planar channels", HostLayout::Planar, 3, 64, 48000,
         "The audio graph refused the block of 3 channels and 64 frames at 48000 Hz."},
        {"interleaved at sample rate 0", HostLayout::Interleaved, 2, 64, 0,
         "The audio graph refused the block of 2 channels and 64 frames at 0 Hz."},
    };
    for (const Case& c : cases) {
        ManualGraphRenderer engine("e", engineConfiguration(manualPassthroughGraph));
        HostBlock input(c.layout, c.channels, c.frames);
        input.fillRamps(1.0f);
        HostBlock output(c.layout, c.channels, c.frames);
        output.fill(sentinel);
        TSAnyMap params = blockParameters(&input, &output);
        params.set("sampleRate", TSAny(c.sampleRate));
        EXPECT_EQ(errorOf(process(engine, params)), c.refusal) << c.name;
        // Unlike the earlier refusals, which leave the sentinel, a block the graph refuses leaves
        // the host's output cleared to 0.
        EXPECT_TRUE(output.isFilledWith(0.0f)) << c.name;
    }
}

// Host memory exactly as large as each block claims, so that AddressSanitizer sees any access
// beyond "numFrames".
TEST_F(ManualGraphRendererTest, ABlockLongerThanTheGraphRunsIsRefusedBeforeTheHostsMemoryIsTouched) {
    // in -> x2 -> out, buffers of 256 frames
    const std::string smallGraph = R"({"maxNumberOfFrames": 256, "nodes": [{"id": "gain", "type": "Test.Gain2"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                        {"sourceNode": "gain", "destinationNode": "outputNode"}]})";
    // in -> out at 16 kHz in graph blocks of 160: at 48 kHz the output queue (96000 frames) holds
    // two device blocks beside two graph blocks of 480 frames, with 5 frames of margin and
    // rounding for each device block: (96000 - 960 - 10) / 2.
    const std::string ownRateGraph = R"({"sampleRate": 16000, "bufferSize": 160,
        "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";
    // The graph is held by reference so that the loop can tell the two graphs apart by address.
    struct Case {
        const char* name;
        const std::string& graph;
        HostLayout layout;
        unsigned int channels;
        unsigned int maxFrames;
    };
    // maxFrames is each graph's limit: 256 from maxNumberOfFrames, and 47515 for the own-rate
    // graph as worked out above.
    const std::vector<Case> cases = {
        {"mono", smallGraph, HostLayout::Mono, 1, 256},
        {"planar", smallGraph, HostLayout::Planar, 2, 256},
        {"interleaved", smallGraph, HostLayout::Interleaved, 2, 256},
        {"own rate, mono", ownRateGraph, HostLayout::Mono, 1, 47515},
        {"own rate, interleaved", ownRateGraph, HostLayout::Interleaved, 2, 47515},
    };
    for (const Case& c : cases) {
        ManualGraphRenderer engine("e", engineConfiguration(c.graph.c_str()));
        HostBlock input(c.layout, c.channels, c.maxFrames + 1);
        input.fill(0.25f);
        HostBlock output(c.layout, c.channels, c.maxFrames + 1);
        output.fill(sentinel);
        // One frame over the limit, for example 257 against 256, is refused with both numbers
        // quoted.
        EXPECT_EQ(errorOf(process(engine, blockParameters(&input, &output))),
                  "Parameter 'numFrames' (" + std::to_string(c.maxFrames + 1) + ") exceeds the " +
                      std::to_string(c.maxFrames) + " frames per block that the audio graph can process.")
            << c.name;
        EXPECT_TRUE(output.isFilledWith(sentinel)) << c.name;
        // Both host blocks are left as filled, so the refusal came before any read or write.
        EXPECT_TRUE(input.isFilledWith(0.25f)) << c.name;

        // The longest block and a shorter one run, written up to their own length only.
        const float expected = &c.graph == &smallGraph ? 0.5f : 0.25f;
        // For the small graph this runs 256 and then 85 frames; for the own-rate graph it runs
        // 47515 and then 15838.
        for (const unsigned int frames : {c.maxFrames, c.maxFrames / 3}) {
            HostBlock longInput(c.layout, c.channels, frames);
            longInput.fill(0.25f);
            HostBlock longOutput(c.layout, c.channels, frames);
            // The own-rate stage delays its output by about one block: the third one is steady.
            for (int block = 0; block < 3; ++block) {
                ASSERT_TRUE(answeredTrue(process(engine, blockParameters(&longInput, &longOutput)))) << c.name;
            }
            // Only the last sample of the last channel is checked, at the block's own length; the
            // tolerance allows for the own-rate stage's arithmetic.
            EXPECT_NEAR(longOutput.at(c.channels - 1, frames - 1), expected, 1e-6f) << c.name << " " << frames;
        }
    }
}

// A graph that fails to start is refused with its start failure as the message. The doubler stays
// in use, and "huge" never reaches the store.
TEST_F(ManualGraphRendererTest, AGraphThatCannotStartIsRefusedWithItsStartFailureAndThePreviousGraphStays) {
    TSAnyMap oversized = test::graphThatCannotStart();
    oversized.set("objectID", TSAny("huge"));
    const std::string startFailure = test::graphThatCannotStartFailure;

    ManualGraphRenderer engine("e", engineConfiguration(doublerGraph));
    EXPECT_EQ(errorOf(engine.setValue("graph", TSAny(oversized))), startFailure);
    EXPECT_EQ(TSAny::convert<std::string>(engine.getValue("graph").value()), "doubler");
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("huge").has_value());
    HostBlock block(HostLayout::Mono, 1, 32);
    block.fill(0.25f);
    // The previous graph still runs: 0.25 becomes 0.5.
    ASSERT_TRUE(answeredTrue(process(engine, blockParameters(&block, &block))));
    EXPECT_TRUE(block.isFilledWith(0.5f));

    // An engine created with such a graph is not created at all.
    TessaronSDK& root = TessaronSDK::getInstance();
    // The object count before the attempt shows whether a failed creation leaves anything behind.
    const std::size_t stored = TessaronObjectStore::getInstance().getAllObjects().size();
    const Result<std::string> created =
        root.createEngine({{"type", TSAny("Manual")},
                           {"objectID", TSAny("hopeless")},
                           {"configuration", TSAny(TSAnyMap{{"graph", TSAny(oversized)}})}});
    // On success the text "<created>" makes the comparison fail readably; on failure the root's
    // message prefixes the start failure.
    EXPECT_EQ(created.isError() ? created.error().message : "<created>", "Could not create engine: " + startFailure);
    EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), stored);
}

// The output node is fed by nothing, so each layout's output is cleared to 0 over the sentinel,
// while the capture node still receives the input split into channels.
TEST_F(ManualGraphRendererTest, AnOutputTheGraphDoesNotFeedIsClearedAndTheInputStillReachesTheGraph) {
    ManualGraphRenderer engine("e", engineConfiguration(manualSinkOnlyGraph));
    auto& capture = test::nodeNamed<test::CaptureTestNode>("capture");
    for (const HostLayout layout : {HostLayout::Mono, HostLayout::Planar, HostLayout::Interleaved}) {
        const unsigned int channels = layout == HostLayout::Mono ? 1 : 2;
        HostBlock input(layout, channels, 32);
        input.fillRamps(1.0f);
        HostBlock output(layout, channels, 32);
        output.fill(sentinel);
        ASSERT_TRUE(answeredTrue(process(engine, blockParameters(&input, &output))));
        EXPECT_TRUE(output.isFilledWith(0.0f)) << static_cast<int>(layout);
        const std::vector<std::vector<float>> captured = capture.captured();
        ASSERT_EQ(captured.size(), channels);
        // The last sample of the last channel matches the host's, including after deinterleaving.
        EXPECT_EQ(captured[channels - 1][31], input.at(channels - 1, 31)) << static_cast<int>(layout);
    }
}

// The input node feeds nothing, so the output carries only the constant 0.5 in every layout,
// whatever the ramped input holds.
TEST_F(ManualGraphRendererTest, AnInputTheGraphDoesNotReadIsNotPassedAndTheOutputIsWritten) {
    ManualGraphRenderer engine("e", engineConfiguration(sourceOnlyGraph));
    for (const HostLayout layout : {HostLayout::Mono, HostLayout::Planar, HostLayout::Interleaved}) {
        const unsigned int channels = layout == HostLayout::Mono ? 1 : 2;
        HostBlock input(layout, channels, 32);
        input.fillRamps(1.0f);
        HostBlock output(layout, channels, 32);
        output.fill(sentinel);
        ASSERT_TRUE(answeredTrue(process(engine, blockParameters(&input, &output))));
        EXPECT_TRUE(output.isFilledWith(0.5f)) << static_cast<int>(layout);
    }
}

// ---- The real-time contract --------------------------------------------------------------------

// Their answer included: a TSAny holding true keeps it inline.
TEST_F(ManualGraphRendererTest, SteadyBlocksAllocateNothing) {
    // On the engine itself, and through the facade as the README shows it.
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny("counted")},
                                        {"configuration", TSAny(engineConfiguration(doublerGraph))}})
                    .isSuccess());
    // Both paths are measured for each layout: a fresh engine "e" called directly, and the engine
    // "counted" called by ID through the facade.
    for (const bool throughFacade : {false, true}) {
        for (const HostLayout layout : {HostLayout::Mono, HostLayout::Planar, HostLayout::Interleaved}) {
            const unsigned int channels = layout == HostLayout::Mono ? 1 : 2;
            ManualGraphRenderer engine("e", engineConfiguration(doublerGraph));
            HostBlock input(layout, channels, 480);
            input.fillRamps(0.0f);
            HostBlock output(layout, channels, 480);
            const TSAnyMap params = blockParameters(&input, &output);
            const auto run = [&] {
                return throughFacade ? Tessaron::callAction("counted", "process", params) : process(engine, params);
            };
            ASSERT_TRUE(answeredTrue(run()));  // negotiates the formats

            constexpr std::size_t blocks = 200;
            // Counting starts after the first block, so only the 200 steady blocks are measured.
            const test::AllocationCounter counter;
            for (std::size_t i = 0; i < blocks; ++i) {
                // The answers are discarded; only the allocations made on this thread matter here.
                static_cast<void>(run());
            }
            EXPECT_EQ(counter.threadCount(), 0u)
                << static_cast<int>(layout) << (throughFacade ? " through the facade" : "");
        }
    }
    // "counted" was created through the facade and must be destroyed through it, so it does not
    // outlive the test.
    EXPECT_TRUE(Tessaron::destroyEngine("counted").isSuccess());
}

} // namespace
} // namespace tessaron
