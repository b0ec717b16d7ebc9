#include "tessaron/nodes/media/AudioPlayerNode.h"

#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/RampWav.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioPlayerNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::errorOf;
using test::PlanarBlock;

std::string userFile(const std::string& name) {
    // The user asset directory sits under the SDK's temporary directory.
    return test::InitializedSdkEnvironment::temporaryDirectory() + "/user/" + name;
}

// A ramp file in the user asset directory (frame f holds f, and -f in a second channel); answers
// its alias path.
std::string rampFile(const std::string& name, unsigned int channels, unsigned int frames, unsigned int rate = 48000) {
    test::writeRampWav(userFile(name), channels, frames, rate);
    // The file goes to the real directory; the node is handed the alias and resolves it itself.
    return "@user/" + name;
}

std::string configuredPath(AudioPlayerNode& node) {
    const TSAnyMap configuration = test::mapOf(node.callAction("getConfiguration", {}).value());
    // getConfiguration answers one map per key, whose "value" entry holds the setting.
    return TSAny::convert<std::string>(test::mapOf(configuration.getAny("audioFilePath")).getAny("value"));
}

// Frames of a planar block that hold the ramp (channel 0: f, channel 1 when present: -f), from first.
void expectRamp(const PlanarBlock& block, unsigned int first, bool secondChannelMirrors = true) {
    for (unsigned int f = 0; f < block.buffer.getNumberOfFrames(); ++f) {
        ASSERT_EQ(block.samples[0][f], static_cast<float>(first + f)) << "frame " << f;
        if (block.samples.size() > 1) {
            // A mono file spread over two channels repeats channel 0, so callers pass false there.
            const float expected = static_cast<float>(first + f) * (secondChannelMirrors ? -1.0f : 1.0f);
            ASSERT_EQ(block.samples[1][f], expected) << "frame " << f;
        }
    }
}

TEST(AudioPlayerNode, AConfiguredAliasPathLoadsThroughTheRootAndPlaysAtOnce) {
    const std::string alias = rampFile("stereo.wav", 2, 4800);
    // A path in the configuration loads the file and starts playing right away.
    AudioPlayerNode node(TSAnyMap{{"audioFilePath", TSAny(alias)}});
    EXPECT_TRUE(node.isPlaying());
    EXPECT_EQ(configuredPath(node), alias);  // kept as given, not resolved
    EXPECT_EQ(node.getSourceSampleRate(), 48000u);
    // 4800 frames at 48000 Hz last 0.1 s.
    EXPECT_DOUBLE_EQ(TSAny::convert<double>(node.getValue("duration").value()), 0.1);

    PlanarBlock block(2, 480);
    AudioBus bus(&block.buffer);
    ASSERT_TRUE(node.produce(bus));
    expectRamp(block, 0);
    ASSERT_TRUE(node.produce(bus));
    // The second block continues at frame 480.
    expectRamp(block, 480);

    // Values: seeking and looping through setValue, playing state through getValue.
    ASSERT_TRUE(node.setValue("position", TSAny(0.05)).isSuccess());
    EXPECT_DOUBLE_EQ(TSAny::convert<double>(node.getValue("position").value()), 0.05);
    ASSERT_TRUE(node.setValue("position", TSAny(10.0)).isSuccess());
    // A seek beyond the end clamps to the 0.1 s duration.
    EXPECT_DOUBLE_EQ(TSAny::convert<double>(node.getValue("position").value()), 0.1);
    ASSERT_TRUE(node.setValue("isLoopingEnabled", TSAny(true)).isSuccess());
    EXPECT_TRUE(TSAny::convert<bool>(node.getValue("isLoopingEnabled").value()));
    ASSERT_TRUE(node.callAction("stop", {}).isSuccess());
    EXPECT_FALSE(TSAny::convert<bool>(node.getValue("isPlaying").value()));
}

TEST(AudioPlayerNode, TheLoadActionRecordsThePathOrAnswersWhyNot) {
    // Built from an empty map the node describes its configuration, unlike the default constructor
    // below.
    AudioPlayerNode node(TSAnyMap{});
    EXPECT_EQ(configuredPath(node), "");
    const std::string alias = rampFile("mono.wav", 1, 100);

    ASSERT_TRUE(node.callAction("load", {{"audioFilePath", TSAny(alias)}}).isSuccess());
    EXPECT_EQ(configuredPath(node), alias);
    // A "file://" prefix is dropped after resolution; the codec parameter overrides the extension.
    ASSERT_TRUE(node.callAction("load", {{"audioFilePath", TSAny("file://" + userFile("mono.wav"))}}).isSuccess());
    const std::string renamed = userFile("mono.data");
    test::writeRampWav(renamed, 1, 100, 48000);
    // The ".data" extension names no codec; the explicit "wav" codec lets the load succeed.
    EXPECT_TRUE(node.callAction("load", {{"audioFilePath", TSAny(renamed)}, {"codec", TSAny("wav")}}).isSuccess());

    // The memory source refuses mp3: an error naming the path, and no source left.
    EXPECT_EQ(errorOf(node.callAction("load", {{"audioFilePath", TSAny("@user/song.mp3")}})),
              "Could not load audio file: @user/song.mp3");
    EXPECT_EQ(node.getSourceSampleRate(), 0u);
    // The failed load leaves the last successfully loaded path recorded.
    EXPECT_EQ(configuredPath(node), renamed);
    EXPECT_EQ(errorOf(node.callAction("load", {{"audioFilePath", TSAny("@user/missing.wav")}})),
              "Could not load audio file: @user/missing.wav");

    // The file does not exist, yet the answer is about the codec: the extension is checked before
    // the file is opened.
    EXPECT_EQ(errorOf(node.callAction("load", {{"audioFilePath", TSAny("@user/noise.bin")}})),
              "Invalid codec string: bin");
    // An explicit codec that the node refuses fails even for a valid WAV file.
    EXPECT_EQ(errorOf(node.callAction("load", {{"audioFilePath", TSAny(alias)}, {"codec", TSAny("flac")}})),
              "Invalid codec string: flac");
    EXPECT_EQ(errorOf(node.callAction("load", {})), "Missing 'audioFilePath' parameter in load action.");
}

TEST(AudioPlayerNode, TheDefaultConstructorDescribesNothing) {
    AudioPlayerNode node;
    EXPECT_EQ(node.getType(), "AudioPlayerNode");
    // A default-constructed node registers no actions.
    EXPECT_EQ(errorOf(node.callAction("play", {})), "Action `play` is not a valid action.");
    const std::vector<std::string> properties = test::keysOf(test::mapOf(node.callAction("getProperties", {}).value()));
    EXPECT_EQ(std::count(properties.begin(), properties.end(), "isPlaying"), 0);
    EXPECT_TRUE(test::keysOf(test::mapOf(node.callAction("getConfiguration", {}).value())).empty());
    // The values are answered all the same.
    EXPECT_FALSE(TSAny::convert<bool>(node.getValue("isPlaying").value()));
}

TEST(AudioPlayerNode, TheNegotiatedBusDecidesTheChannels) {
    struct Case {
        const char* name;
        unsigned int busChannels;
        bool warns;
    };
    for (const Case& row : {Case{"stereo bus", 2, false}, Case{"mono bus", 1, true}}) {
        SCOPED_TRACE(row.name);
        // A mono file of 4800 frames, written anew for each row.
        const std::string alias = rampFile("mono-tone.wav", 1, 4800);
        const std::unique_ptr<AudioGraph> graph = test::startGraph(
            R"({"nodes": [{"type": "Tessaron.AudioPlayer", "objectID": "player",
                           "configuration": {"audioFilePath": ")" +
            alias + R"("}}], "connections": [{"sourceNode": "player", "destinationNode": "outputNode"}]})");
        auto& player = test::nodeOf<AudioPlayerNode>(*graph, "player");
        // Before the first block the player has two channels, whatever the bus.
        EXPECT_EQ(player.getNumberOfChannels(), 2u);

        test::CapturingLogDestination log;
        PlanarBlock output(row.busChannels, 256);
        // Prefilled with 7 so that frames the player leaves unwritten fail expectRamp.
        output.fillConstant(7.0f);
        ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));
        // One block later the player has taken the channel count of the bus it was given.
        EXPECT_EQ(player.getNumberOfChannels(), row.busChannels);
        EXPECT_EQ(log.contains("[AudioPlayerNode] The number of channels in the bus format does not match the node's "
                               "number of channels. Setting the node's number of channels to 1"),
                  row.warns);
        // A mono file on a stereo bus plays on both channels.
        expectRamp(output, 0, false);
    }
}

TEST(AudioPlayerNode, MoreThanTwoChannelsAreRefusedAndLongBlocksPlayInPieces) {
    AudioPlayerNode node;
    AudioBusFormat wide(48000, 3, 256);
    // Three channels are refused; two are accepted.
    EXPECT_FALSE(node.setBusFormat(wide));
    AudioBusFormat stereo(48000, 2, 256);
    EXPECT_TRUE(node.setBusFormat(stereo));
    node.setNumberOfChannels(3);
    // Asking for three channels clamps to two.
    EXPECT_EQ(node.getNumberOfChannels(), 2u);

    // 120000 frames is more than the node's 48000-frame scratch: the whole block still plays.
    rampFile("long.wav", 2, 150000);
    ASSERT_TRUE(node.load(userFile("long.wav")));
    node.play();
    PlanarBlock block(2, 120000);
    AudioBus bus(&block.buffer);
    node.produce(bus);
    expectRamp(block, 0);
}

TEST(AudioPlayerNode, ProducingAllocatesNothing) {
    AudioPlayerNode node;
    // A one-second file at 44100 Hz with looping on: 200 blocks of 512 frames run past its end, so
    // wrapping happens while allocations are counted.
    ASSERT_TRUE(node.load(rampFile("tone.wav", 1, 48000, 44100)));
    node.setLoopingEnabled(true);
    node.play();
    PlanarBlock block(2, 512);
    AudioBus bus(&block.buffer);
    node.produce(bus);  // the first block fills the player's ring
    // Counts allocations made on this thread while the counter is alive.
    test::AllocationCounter counter;
    for (int i = 0; i < 200; ++i) {
        node.produce(bus);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
}

} // namespace
} // namespace tessaron
