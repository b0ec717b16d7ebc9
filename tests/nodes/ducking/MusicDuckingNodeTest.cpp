/*
 * Tests MusicDuckingNode, which scales a music bus (input 0) by a gain driven by a voice bus
 * (input 1). It covers three-bus negotiation and its log messages, the gain over attack, hold and
 * release, full ducking, properties and forced ducking, mixing the voice in, unconnected inputs,
 * and a graph built from JSON. GainProbe feeds constant music of 1, so every output sample equals
 * the gain, and puts one voice peak in the middle of each block.
 */
#include "tessaron/nodes/ducking/MusicDuckingNode.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/NodeHarness.h"
#include "support/PlanarBlock.h"
#include "support/PropertyExpectations.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const musicDuckingNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::BusBlocks;

constexpr unsigned int frames = 480;  // 10 ms at 48000 Hz
const float duckedGain = dBToLinear(-12.25f);  // the envelope at 0.35

// Runs blocks of a constant music of 1 in both channels under a mono voice of a given peak and
// collects the music's gain, frame by frame.
class GainProbe {
public:
    // Music is stereo and the voice mono, each 480 frames. The music is filled once, since only
    // the outputs are written each block.
    explicit GainProbe(MusicDuckingNode& node) : node(node), inputs({2, 1}, frames), outputs({2}, frames) {
        inputs[0].fillConstant(1.0f);
    }
    void run(float voicePeak, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            // The voice is cleared each block and given one peak at frame 240, so the detector
            // sees that peak once every 10 ms.
            inputs[1].fillConstant(0.0f);
            inputs[1].samples[0][frames / 2] = voicePeak;
            ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
            // Both music channels must receive the same gain.
            ASSERT_EQ(outputs[0].samples[1], outputs[0].samples[0]);
            gains.insert(gains.end(), outputs[0].samples[0].begin(), outputs[0].samples[0].end());
        }
    }
    std::vector<float> gains;

private:
    MusicDuckingNode& node;
    BusBlocks inputs;
    BusBlocks outputs;
};

// The largest change of gain between neighbouring frames in [from, to).
float largestStep(const std::vector<float>& gains, std::size_t from, std::size_t to) {
    // The loop compares each frame with its predecessor inside the range, so a range of fewer than
    // two frames gives 0.
    float step = 0.0f;
    for (std::size_t i = from + 1; i < to; ++i) {
        step = std::max(step, std::fabs(gains[i] - gains[i - 1]));
    }
    return step;
}

// The output follows the music, and the voice may have any channel count but must share the
// music's rate and block size. When only the voice or the output is set, the music is given stereo
// and the voice mono. Blocks up to 48000 frames are accepted and 48001 are refused.
TEST(MusicDuckingNode, NegotiatesTheOutputFromTheMusicAndTheVoiceAtTheMusicsRateAndBlockSize) {
    const auto node = test::nodeMaker<MusicDuckingNode>();
    const AudioBusFormat stereo(48000, 2, 512);
    const AudioBusFormat mono(48000, 1, 512);
    const std::vector<test::NegotiationCase> cases = {
        {"music only", node, {stereo, {}}, {{}}, true, {stereo, mono}, {stereo}},
        {"output only", node, {{}, {}}, {stereo}, true, {stereo, mono}, {stereo}},
        {"voice of any channel count", node, {stereo, {48000, 6, 512}}, {{}}, true, {stereo, {48000, 6, 512}},
         {stereo}},
        {"voice only", node, {{}, mono}, {{}}, true, {stereo, mono}, {stereo}},
        {"music against output", node, {stereo, {}}, {{48000, 1, 512}}, false, {}, {}},
        {"voice rate", node, {stereo, {44100, 1, 512}}, {{}}, false, {}, {}},
        {"voice block size", node, {stereo, {48000, 1, 480}}, {{}}, false, {}, {}},
        {"nothing to start from", node, {{}, {}}, {{}}, false, {}, {}},
        {"music over the scratch", node, {{48000, 2, 48001}, {}}, {{}}, false, {}, {}},
        {"voice over the scratch", node, {{}, {48000, 1, 48001}}, {{}}, false, {}, {}},
        {"the largest block", node, {{48000, 2, 48000}, {}}, {{}}, true, {{48000, 2, 48000}, {48000, 1, 48000}},
         {{48000, 2, 48000}}},
    };
    // Captures logging across all the cases, so the three refusal messages can be searched
    // afterwards.
    test::CapturingLogDestination log;
    for (const test::NegotiationCase& c : cases) {
        test::expectNegotiation(c);
    }
    EXPECT_TRUE(log.contains("[MusicDuckingNode] Music input and output bus formats do not match. Input: " +
                             stereo.toString() + ", Output: " + AudioBusFormat(48000, 1, 512).toString()));
    EXPECT_TRUE(log.contains("[MusicDuckingNode] Signal input and music input bus sample rates do not match. Input: " +
                             AudioBusFormat(44100, 1, 512).toString() + ", Music: " + stereo.toString()));
    EXPECT_TRUE(
        log.contains("[MusicDuckingNode] Signal input and music input bus number of frames do not match. Input: " +
                     AudioBusFormat(48000, 1, 480).toString() + ", Music: " + stereo.toString()));
}

// With the starting settings a voice above 0.2 lowers the music smoothly to -12.25 dB over
// 0.28 s; after the voice the gain holds for the 2 s hangover, then returns to 1 over 0.28 s.
TEST(MusicDuckingNode, DucksUnderAVoiceHoldsForTwoSecondsAndRecoversOverTheRelease) {
    MusicDuckingNode node;
    EXPECT_EQ(node.getType(), "MusicDuckingNode");
    GainProbe probe(node);
    probe.run(0.0f, 5);
    EXPECT_TRUE(std::all_of(probe.gains.begin(), probe.gains.end(), [](float g) { return g == 1.0f; }));
    probe.gains.clear();

    probe.run(0.3f, 100);  // 1 s of voice
    const std::vector<float>& g = probe.gains;
    EXPECT_EQ(g[0], 1.0f);
    // The attack of 0.28 s at 48000 Hz is 13440 frames, or 28 blocks, over which the gain must
    // never rise.
    for (std::size_t i = 1; i < 13440; ++i) {
        ASSERT_LE(g[i], g[i - 1]) << i;
    }
    EXPECT_LT(largestStep(g, 0, 13440), 1e-3f);
    EXPECT_NEAR(g[13439], duckedGain, 1e-3);
    for (std::size_t i = 13440; i < g.size(); ++i) {
        ASSERT_NEAR(g[i], duckedGain, 1e-4) << i;
    }

    // A peak of 0.1 is below the 0.2 threshold, so this counts as quiet.
    probe.run(0.1f, 250);  // quiet: 2 s of hangover, then the release
    const std::size_t quietStart = 100 * frames;
    // 198 blocks is 1.98 s of the 2 s hold, still at the ducked level. The release may start by
    // block 202.
    for (std::size_t i = quietStart; i < quietStart + 198 * frames; ++i) {
        ASSERT_NEAR(g[i], duckedGain, 1e-4) << "hold frame " << i - quietStart;
    }
    const auto releaseStart = std::find_if(g.begin() + quietStart, g.end(), [](float v) { return v > duckedGain + 1e-4; });
    ASSERT_NE(releaseStart, g.end());
    const std::size_t release = static_cast<std::size_t>(releaseStart - g.begin());
    EXPECT_LE(release, quietStart + 202 * frames);
    for (std::size_t i = release; i < release + 13440; ++i) {
        ASSERT_GE(g[i], g[i - 1]) << i;
    }
    EXPECT_LT(largestStep(g, release - 1, release + 13440), 1e-3f);
    // 13441 frames after the release starts, the gain is back to exactly 1.
    EXPECT_EQ(g[release + 13441], 1.0f);
    EXPECT_EQ(g.back(), 1.0f);
}

// "duckingAmount" 1: the attack lowers the gain to about 0.244, the envelope then moves to 1
// (-100 dB); the release recovers smoothly from there to 1 over 0.28 s instead of jumping back
// to 0.244 first.
TEST(MusicDuckingNode, FullDuckingRecoversSmoothlyFromTheDuckedLevel) {
    MusicDuckingNode node;
    ASSERT_TRUE(node.setValue("duckingAmount", TSAny(1.0f)).isSuccess());
    // A 0.1 s hold makes the release start soon after the voice stops.
    ASSERT_TRUE(node.setValue("hold", TSAny(0.1f)).isSuccess());
    GainProbe probe(node);
    probe.run(0.5f, 50);
    const std::vector<float>& g = probe.gains;
    // The attack still ends at the same 0.244 as with the default amount. The test's levels fit
    // -100·e² dB: e of 0.35 gives -12.25, 0.5 gives -25 and 1 gives -100.
    EXPECT_NEAR(g[13439], duckedGain, 1e-3);
    EXPECT_NEAR(g[13440], dBToLinear(-100.0f), 1e-9);
    EXPECT_NEAR(g.back(), 1e-5f, 1e-9);

    probe.run(0.0f, 60);
    // The release starts at 1e-5 (e = 1) and rises from the next frame on.
    const auto rising = std::adjacent_find(g.begin() + 50 * frames, g.end(), [](float a, float b) { return b > a; });
    ASSERT_NE(rising, g.end());
    const std::size_t release = static_cast<std::size_t>(rising - g.begin());
    EXPECT_NEAR(g[release], 1e-5f, 1e-9);
    // From 1e-5, one frame of release must stay near 1e-5 rather than leap to 0.244.
    EXPECT_LT(g[release + 1], 1.1e-5f);  // no jump to 0.244
    for (std::size_t i = release; i < release + 13440; ++i) {
        ASSERT_GE(g[i], g[i - 1]) << i;
    }
    EXPECT_LT(largestStep(g, release - 1, release + 13441), 1e-3f);
    EXPECT_NEAR(g[release + 13440 / 2], dBToLinear(-25.0f), 1e-3);  // halfway: e = 0.5
    EXPECT_EQ(g[release + 13441], 1.0f);
}

TEST(MusicDuckingNode, PropertiesReachTheDetectorAndTheEnvelope) {
    MusicDuckingNode node;
    test::expectFloatProperties(node, {{"duckingAmount", 0.35f, 0.35f, 1.0f},
                                       {"activationThreshold", 0.2f, 0.1f, 1.0f},
                                       {"attack", 0.28f, 0.28f, 2.0f},
                                       {"release", 0.28f, 0.28f, 2.0f},
                                       {"hold", 2.0f, 2.0f, 5.0f}});
    const TSAnyMap properties = test::mapOf(node.callAction("getProperties", {}).value());
    const TSAnyMap mix = test::mapOf(properties.at("mixDuckingSignal"));
    EXPECT_EQ(TSAny::convert<std::string>(mix.at("type")), "boolean");
    EXPECT_FALSE(TSAny::convert<bool>(node.getValue("mixDuckingSignal").value()));
    // The text "true" is accepted for a boolean property.
    ASSERT_TRUE(node.setValue("mixDuckingSignal", TSAny("true")).isSuccess());
    EXPECT_TRUE(node.getMixDuckingSignal());

    ASSERT_TRUE(node.setValue("attack", TSAny(3)).isSuccess());  // unclamped
    EXPECT_EQ(node.getAttack(), 3.0f);
    ASSERT_TRUE(node.setValue("release", TSAny(0.5f)).isSuccess());
    EXPECT_EQ(node.getRelease(), 0.5f);
    ASSERT_TRUE(node.setValue("hold", TSAny(1.5f)).isSuccess());
    EXPECT_EQ(node.getHold(), 1.5f);

    // A threshold of 0.5: a voice peak of 0.3 no longer ducks; forced ducking ducks anyway.
    MusicDuckingNode quietVoice;
    ASSERT_TRUE(quietVoice.setValue("activationThreshold", TSAny(0.5f)).isSuccess());
    GainProbe probe(quietVoice);
    probe.run(0.3f, 30);
    EXPECT_EQ(probe.gains.back(), 1.0f);
    quietVoice.setForceDucking(true);
    EXPECT_TRUE(quietVoice.getForceDucking());
    // The voice is silent, yet forced ducking still ducks. 30 blocks are 0.3 s, longer than the
    // 0.28 s attack.
    probe.run(0.0f, 30);
    EXPECT_NEAR(probe.gains.back(), duckedGain, 1e-4);
}

// Mixing adds the voice unclamped; a voice with fewer channels lends its last channel to the
// music's remaining ones; an unconnected voice is silence; an unconnected music input takes the
// block's sizes from the output and reads as silence.
TEST(MusicDuckingNode, MixesTheVoiceAndCopesWithUnconnectedAndNarrowerInputs) {
    MusicDuckingNode node;
    // Above any voice peak, so the gain stays 1 and only the mixing is measured.
    node.setActivationThreshold(1e9f);  // never ducks: the gain stays 1
    node.setMixDuckingSignal(true);
    {
        BusBlocks inputs({3, 2}, frames);
        BusBlocks outputs({3}, frames);
        ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
        for (unsigned int c = 0; c < 3; ++c) {
            // A 2-channel voice under 3-channel music: music channels 0, 1 and 2 add voice
            // channels 0, 1 and 1.
            const unsigned int voiceChannel = std::min(c, 1u);
            for (unsigned int f = 0; f < frames; ++f) {
                ASSERT_EQ(outputs[0].samples[c][f], inputs[0].samples[c][f] + inputs[1].samples[voiceChannel][f])
                    << c << " " << f;
            }
        }
    }
    {
        // The voice has 0 channels, so the music passes unchanged, with nothing mixed in.
        BusBlocks inputs({2, 0}, frames);
        BusBlocks outputs({2}, frames);
        ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
        EXPECT_EQ(outputs[0].samples, inputs[0].samples);
    }
    {
        // With no music, the output keeps its 2 channels. The mono voice fills both while mixing
        // is on, and the output is silent once mixing is off.
        BusBlocks inputs({0, 1}, frames);
        BusBlocks outputs({2}, frames);
        ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
        EXPECT_EQ(outputs[0].samples[0], inputs[1].samples[0]);
        EXPECT_EQ(outputs[0].samples[1], inputs[1].samples[0]);
        node.setMixDuckingSignal(false);
        ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
        EXPECT_TRUE(outputs[0].isSilent());
    }
    {
        // Silence on the voice: the music passes exactly; nothing connected: nothing to do.
        MusicDuckingNode fresh;
        BusBlocks inputs({2, 1}, frames);
        inputs[1].fillConstant(0.0f);
        BusBlocks outputs({2}, frames);
        ASSERT_TRUE(fresh.process(inputs.list(), outputs.list()));
        EXPECT_EQ(outputs[0].samples, inputs[0].samples);
        BusBlocks none({0, 0}, frames);
        BusBlocks noOutput({0}, frames);
        // With nothing connected on any bus, process still reports success.
        EXPECT_TRUE(fresh.process(none.list(), noOutput.list()));
    }
}

// music (in) and voice (a generator) -> ducking -> out in a graph.
TEST(MusicDuckingNode, RunsInAGraphWithAMonoVoice) {
    const auto graph = test::startGraph(R"({"nodes": [
          {"id": "duck", "type": "Tessaron.MusicDucking"},
          {"id": "voice", "type": "Tessaron.SineGenerator", "config": {"frequency": 200, "amplitude": 0.8}},
          {"id": "mono", "type": "Tessaron.MultiChannelToMono"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "duck"},
                        {"sourceNode": "voice", "destinationNode": "mono"},
                        {"sourceNode": "mono", "destinationNode": "duck", "destinationBusIndex": 1},
                        {"sourceNode": "duck", "destinationNode": "outputNode"}]})");
    // Built from JSON, the node reports its registered type text, unlike the "MusicDuckingNode" a
    // directly constructed node gives.
    EXPECT_EQ(graph->getNodeByID("duck")->getType(), "Tessaron.MusicDucking");
    test::PlanarBlock music(2, frames);
    music.fillConstant(0.5f);
    test::PlanarBlock output(2, frames);
    // 40 blocks are 0.4 s, past the 0.28 s attack, so by the last frame the music of 0.5 should
    // sit at 0.5 × the ducked gain in both channels.
    for (int block = 0; block < 40; ++block) {
        ASSERT_TRUE(graph->processBuffer(&music.buffer, &output.buffer));
    }
    EXPECT_NEAR(output.samples[0][frames - 1], 0.5f * duckedGain, 1e-3);
    EXPECT_EQ(output.samples[1], output.samples[0]);
}

} // namespace
} // namespace tessaron
