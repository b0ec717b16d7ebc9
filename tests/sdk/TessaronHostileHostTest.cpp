/*
 * Runs one table of malformed calls against a Manual engine named "victim" whose graph takes at
 * most 256 frames. The calls are oversized or inconsistent process blocks, wrong value types,
 * unstartable or out-of-range graphs, destroying the root, NUL bytes and an overflowing number
 * through JSON-RPC. Each answer's text is compared exactly. After each call, a second engine named
 * "reference", running a doubling graph, must still double a stereo block. At the end, host
 * buffers must still hold their marker, the victim must keep its graph and run it, and the
 * unstartable engine must not exist.
 */
#include "tessaron/sdk/Tessaron.h"

#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/CapturingLogDestination.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/TestGraphs.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

// A host calling the library the wrong way: each call gets a clear answer, writes nothing it
// should not (run under AddressSanitizer, host memory is exactly as large as each call claims),
// and leaves a reference engine in the same process producing exact output.
namespace tessaron {
namespace {

using test::errorOf;
using test::HostBlock;
using test::HostLayout;

// Registered at namespace scope, so gtest runs this environment's setup before any test in the
// binary.
[[maybe_unused]] const auto* const tessaronHostileHostTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The value host buffers are filled with before hostile calls; any other value afterwards means a
// call wrote into host memory.
constexpr float untouched = -7.0f;

// in -> x2 -> out
const char* const doublerGraph = R"({"nodes": [{"id": "gain", "type": "Test.Gain2"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                    {"sourceNode": "gain", "destinationNode": "outputNode"}]})";
// in -> out, buffers of 256 frames
const char* const smallGraph = R"({"objectID": "small", "maxNumberOfFrames": 256,
    "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";

// Nests the graph under configuration.graph, giving createEngine options for a Manual engine with
// the given objectID.
TSAnyMap manualEngine(const std::string& id, const TSAnyMap& graph) {
    return {{"type", TSAny("Manual")}, {"objectID", TSAny(id)}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}};
}

// The error, "<success>", or what the call threw.
std::string answerOf(const std::function<std::string()>& call) {
    // Turning an exception into text lets a throwing call, such as setValue with a 1 Hz graph, be
    // compared like any other answer instead of aborting the test.
    try {
        return call();
    } catch (const std::exception& failure) {
        return std::string("throws: ") + failure.what();
    }
}

std::string createError(const Result<std::string>& created) {
    // Success is rendered as "<created ID>", so an engine that should have been refused fails the
    // comparison with its ID shown.
    return created.isError() ? created.error().message : "<created " + created.value() + ">";
}

class TessaronHostileHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::installTestNodeFactory();
        // Both engines live for the whole suite; the victim's 256-frame limit is what the first
        // two cases exceed.
        ASSERT_TRUE(Tessaron::createEngine(manualEngine("reference", TSAnyMap(doublerGraph))).isSuccess());
        ASSERT_TRUE(Tessaron::createEngine(manualEngine("victim", TSAnyMap(smallGraph))).isSuccess());
    }

    static void TearDownTestSuite() {
        Tessaron::destroyEngine("reference");
        Tessaron::destroyEngine("victim");
    }

    // One stereo planar block of ramps through the reference engine comes back doubled.
    static bool referenceStillDoubles() {
        // Multiplying a float by 2 is exact, so the check below can use == with no tolerance.
        HostBlock input(HostLayout::Planar, 2, 512);
        input.fillRamps(1.0f);
        HostBlock output(HostLayout::Planar, 2, 512);
        const Result<TSAny> answer = Tessaron::callAction("reference", "process", test::blockParameters(&input, &output));
        // A call that succeeds but answers false also counts as the reference failing.
        if (answer.isError() || !TSAny::convert<bool>(answer.value())) {
            return false;
        }
        for (unsigned int c = 0; c < 2; ++c) {
            for (unsigned int f = 0; f < 512; ++f) {
                if (output.at(c, f) != 2.0f * input.at(c, f)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Gives the victim's process answer as text; the final check expects "<success>" from it.
    static std::string process(const TSAnyMap& params) { return errorOf(Tessaron::callAction("victim", "process", params)); }
};

TEST_F(TessaronHostileHostTest, EachHostileCallIsAnsweredAndTheReferenceEngineKeepsWorking) {
    // Host memory of exactly the size each block claims, filled with a marker the engine must keep.
    HostBlock claimed(HostLayout::Mono, 1, 4096);
    // The buffer holds exactly the 4096 frames it claims, so the refusal against the 256 limit
    // must come before any frame is touched for the marker to survive.
    claimed.fill(untouched);
    HostBlock small(HostLayout::Mono, 1, 16);
    small.fill(untouched);
    HostBlock stereo(HostLayout::Interleaved, 2, 16);
    stereo.fill(untouched);
    // Has counts but no buffers, so the cases built from it test validation that happens before
    // any buffer is read.
    const TSAnyMap sizes{{"numChannels", TSAny(1)}, {"numFrames", TSAny(16)}, {"sampleRate", TSAny(48000)}};
    // Takes the map by value, so each case edits its own copy and the shared maps stay as built.
    const auto with = [](TSAnyMap params, const char* key, const TSAny& value) {
        params.set(key, value);
        return params;
    };
    TessaronJSONRPC rpc;
    // Kept as one string so the same text is expected from setValue and, with a "Could not create
    // engine: " prefix, from createEngine.
    const std::string startFailure = test::graphThatCannotStartFailure;

    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string answer;
    };
    // 4294967295 is the largest 32-bit unsigned value; the expected answer repeats it whole, so
    // the count is checked without wrapping or truncation.
    const std::vector<Case> cases = {
        {"a block longer than the graph runs, in memory of that length",
         [&] { return process(test::blockParameters(&claimed, &claimed)); },
         "Parameter 'numFrames' (4096) exceeds the 256 frames per block that the audio graph can process."},
        {"4294967295 frames claimed over 16",
         [&] { return process(with(test::blockParameters(&small, &small), "numFrames", TSAny(4294967295u))); },
         "Parameter 'numFrames' (4294967295) exceeds the 256 frames per block that the audio graph can process."},
        {"an interleaved block of 3 channels claimed over 2",
         [&] { return process(with(test::blockParameters(&stereo, &stereo), "numChannels", TSAny(3))); },
         "Interleaved blocks are limited to 2 channels and 48000 frames."},
        {"no channels", [&] { return process(with(sizes, "numChannels", TSAny(0))); },
         "Parameters 'numChannels' and 'numFrames' must be greater than 0."},
        {"a number as the input buffer", [&] { return process(with(sizes, "inputBuffer", TSAny(12345))); },
         "Parameter 'inputBuffer' must be a non-null buffer pointer."},
        {"a text as the frame count", [&] { return process(with(sizes, "numFrames", TSAny("many"))); },
         "Value for key 'numFrames' must be a finite number."},
        {"a graph that cannot start",
         [&] { return errorOf(Tessaron::setValue("victim", "graph", TSAny(test::graphThatCannotStart()))); }, startFailure},
        {"a graph at 1 Hz",
         [&] { return errorOf(Tessaron::setValue("victim", "graph", TSAny(TSAnyMap{{"sampleRate", TSAny(1)}}))); },
         "throws: Configuration key 'sampleRate' must be between 1000 and 768000, got 1."},
        {"an engine whose graph cannot start",
         [&] { return createError(Tessaron::createEngine(manualEngine("hopeless", test::graphThatCannotStart()))); },
         "Could not create engine: " + startFailure},
        {"destroying the root", [&] { return errorOf(Tessaron::destroyEngine("tessaron")); },
         "Could not find engine with ID: tessaron"},
        {"a key with a NUL byte",
         [&] {
             // The JSON escape places a real NUL byte inside the key; the reply repeats the full
             // key with the NUL escaped, so the key was not cut short at the NUL.
             return rpc.processCommand(
                 R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"versionName\u0000garbage"}})");
         },
         R"({"error":{"message":"Key `versionName\u0000garbage` is not a valid key."},"id":1,"jsonrpc":"2.0"})"},
        {"a URI with a NUL byte",
         [&] {
             // In the same way, the URI is matched whole, and the part before the NUL does not
             // resolve to the root.
             return rpc.processCommand(
                 R"({"id":2,"method":"getValue","params":{"objectURI":"tessaron\u0000zzz","key":"versionName"}})");
         },
         R"({"error":{"message":"Could not find object with URI: tessaron\u0000zzz"},"id":2,"jsonrpc":"2.0"})"},
        {"a number beyond a double", [&] { return rpc.processCommand(R"({"id":1e400})"); },
         R"({"error":{"data":"parse error: number overflow parsing '1e400'","message":"Error processing command: {\"id\":1e400}"},"jsonrpc":"2.0"})"},
    };
    const test::CapturingLogDestination quiet(LogLevel::None);
    for (const Case& c : cases) {
        EXPECT_EQ(answerOf(c.call), c.answer) << c.name;
        // Checking after every case ties any damage to the case just run.
        EXPECT_TRUE(referenceStillDoubles()) << "after " << c.name;
    }
    // Each host block still holds only the marker, so none of the refused calls wrote to it.
    EXPECT_TRUE(claimed.isFilledWith(untouched));
    EXPECT_TRUE(small.isFilledWith(untouched));
    EXPECT_TRUE(stereo.isFilledWith(untouched));
    // The victim kept the graph it had and still runs it.
    EXPECT_EQ(TSAny::convert<std::string>(Tessaron::getValue("victim", "graph").value()), "small");
    // The refused createEngine left no object named "hopeless" in the store.
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID("hopeless").has_value());
    HostBlock block(HostLayout::Mono, 1, 256);
    block.fillRamps(0.0f);
    HostBlock output(HostLayout::Mono, 1, 256);
    // A 256-frame block fits the limit and passes through the in -> out graph unchanged, so output
    // must equal input.
    EXPECT_EQ(process(test::blockParameters(&block, &output)), "<success>");
    EXPECT_TRUE(output.equals(block));
}

} // namespace
} // namespace tessaron
