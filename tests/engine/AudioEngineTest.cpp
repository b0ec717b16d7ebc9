/*
 * Tests AudioEngine against ScriptedAudioSystem, a backend whose devices the fixture declares and
 * whose streams the test runs one block at a time, so every output sample can be checked. The
 * fixture builds the engine on the Dummy API with the scripted factory, makes graphs from JSON,
 * fills the primary "Interface" input with a known pattern through primaryBlock and pulls
 * secondary streams with pull. The tests cover start and stop errors, refused secondary outputs
 * and never-reused IDs, ring underrun and overflow messages, resampling and silent extra channels,
 * what start does with each waiting output, and streams that stop by themselves.
 */
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/AudioEngine.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ScriptedAudioSystem.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioEngineTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::ScriptedAudioSystem;
using Stream = ScriptedAudioSystem::Stream;

// in -> out
const char* const passthroughGraph = R"({"connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})";

class AudioEngineTest : public ::testing::Test {
protected:
    AudioEngineTest() {
        // Each device takes input channels, output channels, the rates it opens at and a preferred
        // rate; Interface alone has both inputs and outputs, Headphones and Surround run only at
        // 44.1 kHz, and Monitor4 and Surround carry four channels.
        system.addDevice("Interface", 2, 2, {48000}, 48000);
        system.addDevice("Microphone", 1, 0, {48000}, 48000);
        system.addDevice("Mirror", 0, 2, {48000}, 48000);
        system.addDevice("Headphones", 0, 2, {44100}, 44100);
        system.addDevice("Monitor4", 0, 4, {48000}, 48000);
        system.addDevice("Surround", 0, 4, {44100}, 44100);
        // With default StreamParameters the engine's primary stream opens on Interface, which
        // primaryBlock and the primary-device checks rely on.
        engine = std::make_unique<AudioEngine>(AudioAPI::Dummy, StreamParameters(), system.factory());
    }

    // Owned by the fixture, which destroys the engine (stopping it) before the graphs.
    AudioGraph* makeGraph(const std::string& json) {
        // Installed before each graph so the Test node types named in the JSON can be created.
        test::installTestNodeFactory();
        graphs.push_back(TessaronObjectFactory::createGraph(TSAnyMap(json), nullptr));
        return graphs.back().get();
    }

    SystemAudioDevice device(const std::string& name) {
        // Returns the record as the engine enumerates it, so comparisons match what the engine
        // stores; an unknown name fails the test and yields a default-constructed device.
        for (const SystemAudioDevice& candidate : engine->getAudioDevices().value()) {
            if (candidate.name == name) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no device " << name;
        return {};
    }

    Result<unsigned int> add(const std::string& name, unsigned int channels = 0) {
        // A channel count of 0 takes the device's own count, as the four-channel Monitor4 output
        // added with 0 later shows.
        return engine->addSecondaryOutput(SecondaryOutputConfig{device(name), channels});
    }

    // One primary block: channel c, frame f of the input is base + 100 c + f.
    Stream& primaryBlock(unsigned int frames, float base = 0.0f) {
        Stream* stream = system.findStream("Interface");
        EXPECT_NE(stream, nullptr);
        // The input is planar, channel c filling samples c*frames up to (c+1)*frames - 1; with
        // base 1 and 480 frames, channel 1 frame 5 holds 106.
        stream->input.resize(static_cast<std::size_t>(stream->inputChannels) * frames);
        for (unsigned int c = 0; c < stream->inputChannels; ++c) {
            for (unsigned int f = 0; f < frames; ++f) {
                stream->input[c * frames + f] = base + 100.0f * static_cast<float>(c) + static_cast<float>(f);
            }
        }
        // runBlock runs the engine's callback on this input and leaves the result in
        // stream->output; the same Stream object is returned on every call, so each block
        // overwrites the last.
        EXPECT_TRUE(system.runBlock(*stream, frames));
        return *stream;
    }

    Stream& pull(const std::string& name, unsigned int frames) {
        // Secondary streams run only when pulled, so the test decides how many frames each device
        // consumes against what the primary stream has pushed.
        Stream* stream = system.findStream(name);
        EXPECT_NE(stream, nullptr) << name;
        EXPECT_TRUE(system.runBlock(*stream, frames)) << name;
        return *stream;
    }

    // Members are destroyed in reverse declaration order, so the engine goes before the graphs,
    // and both before the scripted system whose streams they use.
    ScriptedAudioSystem system;
    std::vector<std::unique_ptr<AudioGraph>> graphs;
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(AudioEngineTest, StartsOnceStopsOnceAndRunsOneWayStreamsForOneSidedGraphs) {
    AudioGraph* graph = makeGraph(passthroughGraph);
    ASSERT_TRUE(engine->start(*graph, {}).isSuccess());
    EXPECT_TRUE(engine->getIsRunning());
    EXPECT_EQ(test::errorOf(engine->start(*graph, {})), "Start is called but the engine is already running");
    const Stream& duplex = primaryBlock(480, 1.0f);
    EXPECT_EQ(duplex.output, duplex.input);
    EXPECT_EQ(duplex.inputDevice, "Interface");
    ASSERT_TRUE(engine->stop().isSuccess());
    EXPECT_FALSE(graph->isRunning());
    EXPECT_EQ(test::errorOf(engine->stop()), "Stop is called but the engine is not running");
    EXPECT_EQ(system.numberOfOpenStreams(), 0u);

    // source -> out: an output-only stream
    AudioGraph* source = makeGraph(R"({"nodes": [{"id": "tone", "type": "Test.Constant", "config": {"value": 0.5}}],
        "connections": [{"sourceNode": "tone", "destinationNode": "outputNode"}]})");
    ASSERT_TRUE(engine->start(*source, {}).isSuccess());
    const Stream& outputOnly = primaryBlock(256);
    EXPECT_EQ(outputOnly.inputChannels, 0u);
    EXPECT_EQ(outputOnly.output, std::vector<float>(512, 0.5f));
    ASSERT_TRUE(engine->stop().isSuccess());

    // in -> capture: an input-only stream
    AudioGraph* sink = makeGraph(R"({"nodes": [{"id": "capture", "type": "Test.Capture"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "capture"}]})");
    ASSERT_TRUE(engine->start(*sink, {}).isSuccess());
    const Stream& inputOnly = primaryBlock(256);
    EXPECT_EQ(inputOnly.outputChannels, 0u);
    EXPECT_TRUE(inputOnly.inputDevice == "Interface");

    // Outputs the graph does not feed are silence, as are those of a stopped engine.
    std::vector<float> left(64, 9.0f);
    std::vector<float> right(64, 9.0f);
    float* outputs[] = {left.data(), right.data()};
    // Called directly with the same two buffers as input and output; the sink graph feeds no
    // output, so the engine writes silence over the 9s and returns true while running.
    EXPECT_TRUE(engine->process(outputs, 2, outputs, 2, 64, 48000));
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    ASSERT_TRUE(engine->stop().isSuccess());
    right.assign(64, 9.0f);
    // Once stopped, process returns false and still clears the outputs it is given.
    EXPECT_FALSE(engine->process(nullptr, 0, outputs, 2, 64, 48000));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
}

TEST_F(AudioEngineTest, AFailedStartLeavesEngineAndGraphStoppedSoThatItCanBeRepeated) {
    StreamParameters fourOutputs;
    fourOutputs.numberOfOutputChannels = 4;
    struct Case {
        const char* name;
        const char* graph;
        const char* error;
    };
    // Both cases fail the channel check with the same message, so the graph's own rate and buffer
    // size do not change it; after each, nothing is left running or open.
    for (const Case& c : std::vector<Case>{
             {"more channels than the pool", passthroughGraph,
              "Could not start audio engine: the stream has 4 channels but the graph runs at most 2."},
             {"own rate", R"({"maxNumberOfChannels": 4, "sampleRate": 44100, "bufferSize": 441, "connections":
                  [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})",
              "Could not start audio engine: the stream has 4 channels but the graph runs at most 2."}}) {
        AudioGraph* graph = makeGraph(c.graph);
        EXPECT_EQ(test::errorOf(engine->start(*graph, fourOutputs)), c.error) << c.name;
        EXPECT_FALSE(engine->getIsRunning()) << c.name;
        EXPECT_FALSE(graph->isRunning()) << c.name;
        EXPECT_EQ(system.numberOfOpenStreams(), 0u) << c.name;
    }

    AudioGraph* graph = makeGraph(R"({"maxNumberOfChannels": 4, "connections":
        [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})");
    // The scripted system refuses 48 kHz, so opening the stream fails and the backend's own error
    // text follows the engine's prefix.
    system.refusedRates = {48000};
    EXPECT_EQ(test::errorOf(engine->start(*graph, fourOutputs)),
              "Could not start audio engine: An invalid parameter was passed to a function");
    EXPECT_FALSE(graph->isRunning());
    system.refusedRates.clear();

    // Four channels on a two-channel device: the last two are padding.
    fourOutputs.numberOfInputChannels = 4;
    // Four input and four output channels on the two-by-two Interface: the stream opens with two
    // channels, and those two pass through unchanged.
    ASSERT_TRUE(engine->start(*graph, fourOutputs).isSuccess());
    const Stream& block = primaryBlock(128, 1.0f);
    EXPECT_EQ(block.outputChannels, 2u);
    EXPECT_EQ(block.output, block.input);
}

TEST_F(AudioEngineTest, SecondaryOutputsAreRefusedBeforeTheyTakeAnIDAndIDsAreNeverReused) {
    SecondaryOutputConfig byMap;
    // Both a device made from a bare map and an empty config are refused as invalid output
    // devices.
    byMap.device = SystemAudioDevice::fromMap(TSAnyMap(R"({"id": 4294967295, "outputChannels": 2})"));
    EXPECT_EQ(engine->addSecondaryOutput(byMap).error().message, "Invalid output device specified");
    EXPECT_EQ(engine->addSecondaryOutput(SecondaryOutputConfig{}).error().message, "Invalid output device specified");

    struct Case {
        const char* device;
        unsigned int channels;
        std::string answer;
    };
    // The cases run in order on one engine: the second Mirror clashes with the first, Interface is
    // the default primary device, Microphone has no outputs, 4294967295 channels exceeds the 128
    // limit, and Surround has four channels at 44.1 kHz. Refused requests take no ID, so Monitor4
    // gets 2 and the one-channel Headphones output gets 3.
    for (const Case& c : std::vector<Case>{
             {"Mirror", 0, "1"},
             {"Mirror", 2, "Device is already used as secondary output"},
             {"Interface", 0, "Device is already used as primary output"},
             {"Microphone", 0, "Invalid output device specified"},
             {"Monitor4", 4294967295u, "A secondary output carries at most 128 channels."},
             {"Surround", 0, "Secondary outputs of more than 2 channels must run at the primary sample rate."},
             {"Monitor4", 0, "2"},
             {"Headphones", 1, "3"}}) {
        const Result<unsigned int> added = add(c.device, c.channels);
        EXPECT_EQ(added.isSuccess() ? std::to_string(added.value()) : added.error().message, c.answer) << c.device;
    }
    EXPECT_EQ(test::errorOf(engine->removeSecondaryOutput(7)), "Secondary output with ID 7 not found");
    // Removing ID 2 frees no ID: the next output gets 4.
    ASSERT_TRUE(engine->removeSecondaryOutput(2).isSuccess());
    EXPECT_EQ(add("Monitor4", 2).value(), 4u);

    std::vector<std::string> names;
    for (const SystemAudioDevice& secondary : engine->getSecondaryOutputs()) {
        names.push_back(secondary.name);
    }
    // The list keeps the order of addition, with the removed output left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Mirror", "Headphones", "Monitor4"}));
    // The record is the enumerated device's, whatever else the request said.
    EXPECT_EQ(engine->getSecondaryOutputs().front(), device("Mirror"));

    engine->clearSecondaryOutputs();
    EXPECT_TRUE(engine->getSecondaryOutputs().empty());
    // Clearing keeps the ID counter, so the next output gets 5.
    EXPECT_EQ(add("Mirror").value(), 5u);
}

TEST_F(AudioEngineTest, ASecondaryOutputPlaysThePrimaryOutputAndReportsUnderrunsAndOverflows) {
    AudioGraph* graph = makeGraph(passthroughGraph);
    ASSERT_EQ(add("Mirror").value(), 1u);
    ASSERT_TRUE(engine->start(*graph, {}).isSuccess());
    const std::vector<float> played = primaryBlock(480, 1.0f).output;
    // The secondary stream plays exactly the samples the primary stream put out.
    EXPECT_EQ(pull("Mirror", 480).output, played);

    test::CapturingLogDestination log(LogLevel::Warning);
    // 200 frames pushed against 480 pulled: the 200 available play first and the remaining 280
    // frames of each channel are silence.
    primaryBlock(200, 1.0f);
    const Stream& short_ = pull("Mirror", 480);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioEngine] Secondary output 1 underrun: 200/480 frames available"});
    for (unsigned int c = 0; c < 2; ++c) {
        for (unsigned int f = 0; f < 480; ++f) {
            ASSERT_EQ(short_.output[c * 480 + f], f < 200 ? 1.0f + 100.0f * static_cast<float>(c) + f : 0.0f) << c << f;
        }
    }
    // An empty ring plays silence without a message.
    log.clear();
    EXPECT_EQ(pull("Mirror", 480).output, std::vector<float>(960, 0.0f));
    EXPECT_TRUE(log.messages().empty());

    // The ring holds a second at 48 kHz: 99 blocks and 380 frames leave room for 100 more.
    for (int block = 0; block < 99; ++block) {
        primaryBlock(480);
    }
    primaryBlock(380);
    EXPECT_TRUE(log.messages().empty());
    // The ring was empty; 99 × 480 + 380 = 47900 frames leave room for 100, so this 480-frame
    // block exceeds it by 380 and those are dropped.
    primaryBlock(480);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioEngine] Secondary output 1 overflow: dropping 380 frames"});

    // The steady state allocates nothing on either side.
    engine->clearSecondaryOutputs();
    // A fresh output starts with an empty ring; one block on each side runs before the counter is
    // created so that only the steady state is counted.
    ASSERT_EQ(add("Mirror").value(), 2u);
    primaryBlock(480);
    pull("Mirror", 480);
    const test::AllocationCounter counter;
    for (int block = 0; block < 50; ++block) {
        primaryBlock(480);
        pull("Mirror", 480);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
}

TEST_F(AudioEngineTest, TheRingHoldsAtLeastFourBlocksWhenThePreferredBufferIsSmall) {
    AudioGraph* graph = makeGraph(passthroughGraph);
    ASSERT_EQ(add("Mirror").value(), 1u);
    StreamParameters parameters;
    parameters.preferredBufferSize = 512;
    ASSERT_TRUE(engine->start(*graph, parameters).isSuccess());
    test::CapturingLogDestination log(LogLevel::Warning);
    // Four 512-frame blocks (2048 frames) fit without a message and one more frame overflows, so
    // the ring here holds exactly four blocks.
    for (int block = 0; block < 4; ++block) {
        primaryBlock(512);
    }
    EXPECT_TRUE(log.messages().empty());
    primaryBlock(1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioEngine] Secondary output 1 overflow: dropping 1 frames"});
}

TEST_F(AudioEngineTest, SecondaryOutputsAtAnotherRateAreResampledAndExtraChannelsAreSilent) {
    AudioGraph* graph = makeGraph(passthroughGraph);
    test::CapturingLogDestination log;
    ASSERT_EQ(add("Headphones").value(), 1u);
    ASSERT_EQ(add("Monitor4").value(), 2u);
    // Prefers 48 kHz but opens at 44.1 kHz: the rate it opened at decides.
    system.addDevice("Misleading", 0, 2, {44100}, 48000);
    ASSERT_EQ(add("Misleading").value(), 3u);
    ASSERT_TRUE(engine->start(*graph, {}).isSuccess());
    EXPECT_TRUE(log.contains("[AudioEngine] Secondary output 1 resampling from 48000 to 44100"));
    // Monitor4 runs at the primary 48 kHz, so it gets no resampler.
    EXPECT_FALSE(log.contains("[AudioEngine] Secondary output 2 resampling"));
    EXPECT_TRUE(log.contains("[AudioEngine] Secondary output 3 resampling from 48000 to 44100"));

    // A constant per channel, so the converted signal is known: 0.25 left, -0.5 right.
    Stream* primary = system.findStream("Interface");
    // Ten 480-frame blocks are 4800 frames at 48 kHz, about 4410 at 44.1 kHz, enough for the 4000
    // pulled; the planar input puts 0.25 in the first 480 samples (left) and -0.5 in the rest
    // (right).
    for (int block = 0; block < 10; ++block) {
        primary->input.assign(960, 0.25f);
        std::fill(primary->input.begin() + 480, primary->input.end(), -0.5f);
        ASSERT_TRUE(system.runBlock(*primary, 480));
    }
    const Stream& headphones = pull("Headphones", 4000);
    ASSERT_EQ(headphones.sampleRate, 44100u);
    // The first 10 frames are left out of the check; the rest must hold each constant within 1e-6,
    // with the right channel starting at sample 4000.
    for (unsigned int f = 10; f < 4000; ++f) {
        ASSERT_NEAR(headphones.output[f], 0.25f, 1e-6f) << f;
        ASSERT_NEAR(headphones.output[4000 + f], -0.5f, 1e-6f) << f;
    }

    const Stream& monitor = pull("Monitor4", 480);
    // At the same rate the samples pass unchanged, and channels 2 and 3, which the two-channel
    // primary does not feed, are silent.
    for (unsigned int f = 0; f < 480; ++f) {
        ASSERT_EQ(monitor.output[f], 0.25f);
        ASSERT_EQ(monitor.output[480 + f], -0.5f);
        ASSERT_EQ(monitor.output[960 + f], 0.0f);
        ASSERT_EQ(monitor.output[1440 + f], 0.0f);
    }
}

TEST_F(AudioEngineTest, StartStartsWaitingOutputsDropsThoseOnThePrimaryDeviceAndSkipsVanishedOnes) {
    AudioGraph* graph = makeGraph(passthroughGraph);
    ASSERT_EQ(add("Mirror").value(), 1u);
    ASSERT_EQ(add("Headphones").value(), 2u);
    ASSERT_EQ(add("Monitor4", 2).value(), 3u);
    // Monitor4 vanishes after being added, so start finds it missing.
    system.removeDevice("Monitor4");

    test::CapturingLogDestination log;
    StreamParameters onMirror;
    onMirror.selectedOutputDevice = device("Mirror");
    // The primary output goes to Mirror, so start removes secondary output 1 on that device for
    // good, starts Headphones and logs the failure for the vanished Monitor4.
    ASSERT_TRUE(engine->start(*graph, onMirror).isSuccess());
    EXPECT_TRUE(log.contains("[AudioEngine] Removed secondary output 1"));
    EXPECT_TRUE(log.contains("[AudioEngine] Started secondary output 2 on device: Headphones"));
    EXPECT_TRUE(log.contains("[AudioEngine] Failed to start secondary output 3: Failed to start secondary AudioIO: "
                             "An invalid device ID was specified"));
    // The vanished device stays listed, and nothing opened in its place.
    EXPECT_EQ(engine->getSecondaryOutputs().size(), 2u);
    EXPECT_EQ(system.numberOfOpenStreams(), 2u);
    EXPECT_NE(system.findStream("Headphones"), nullptr);

    // Stopping closes every stream; the outputs stay for the next start.
    ASSERT_TRUE(engine->stop().isSuccess());
    EXPECT_EQ(system.numberOfOpenStreams(), 0u);
    // Output 1 stays removed; the remaining two wait for the next start.
    EXPECT_EQ(engine->getSecondaryOutputs().size(), 2u);
}

// A stream that stops without being asked (its server or device gone) is found by the engine's
// watcher thread: here the scripted stream's flag is cleared as a dying server would leave it.
TEST_F(AudioEngineTest, AStreamThatStopsByItselfIsLoggedAndLeavesTheRunningSet) {
    AudioGraph* graph = makeGraph(passthroughGraph);
    ASSERT_EQ(add("Mirror").value(), 1u);
    ASSERT_EQ(add("Headphones").value(), 2u);
    test::CapturingLogDestination log(LogLevel::Error);
    ASSERT_TRUE(engine->start(*graph, {}).isSuccess());

    // A secondary output: stopped and closed; the primary stream and the other output play on.
    system.findStream("Mirror")->running = false;
    // The watcher notices the cleared flag on its own thread, so the test waits for the log line.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("Secondary output 1 stopped by itself"); }));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioEngine] Secondary output 1 stopped by itself (its audio "
                                                       "server or device is gone); it starts again with the engine."});
    EXPECT_EQ(system.findStream("Mirror"), nullptr);
    EXPECT_TRUE(engine->getIsRunning());
    // Both arguments are the same Stream object, so after the two blocks the last block's output
    // is compared with its own input.
    EXPECT_EQ(primaryBlock(480, 1.0f).output, primaryBlock(480, 1.0f).input);
    // Headphones still plays: 441 frames on two channels give 882 samples.
    EXPECT_EQ(pull("Headphones", 441).output.size(), 882u);

    // The primary stream: the run ends, every stream closes; stop then only stops the graph.
    log.clear();
    system.findStream("Interface")->running = false;
    ASSERT_TRUE(test::waitUntil([&] { return !engine->getIsRunning(); }));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[AudioEngine] The primary stream stopped by itself (its audio "
                                                       "server or device is gone); the engine is stopped."});
    EXPECT_EQ(system.numberOfOpenStreams(), 0u);
    EXPECT_TRUE(graph->isRunning());
    // errorOf yields "<success>" for a successful result, so this first stop succeeds even though
    // the engine already reports not running.
    EXPECT_EQ(test::errorOf(engine->stop()), "<success>");
    EXPECT_FALSE(graph->isRunning());
    EXPECT_EQ(test::errorOf(engine->stop()), "Stop is called but the engine is not running");

    // Both outputs start again with the engine; so does a graph left started by a lost run.
    ASSERT_TRUE(engine->start(*graph, {}).isSuccess());
    // Three open streams: the primary stream and both secondary outputs.
    EXPECT_EQ(system.numberOfOpenStreams(), 3u);
    // Lost again and never stopped, so the graph is still started when the devices go; the failed
    // start must leave it stopped.
    system.findStream("Interface")->running = false;
    ASSERT_TRUE(test::waitUntil([&] { return !engine->getIsRunning(); }));
    system.devices.clear();
    EXPECT_EQ(test::errorOf(engine->start(*graph, {})), "Could not start audio engine: No devices found on system");
    EXPECT_FALSE(graph->isRunning());
    EXPECT_FALSE(engine->getIsRunning());
}

} // namespace
} // namespace tessaron
