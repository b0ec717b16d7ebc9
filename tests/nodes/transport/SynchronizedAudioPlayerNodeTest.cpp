#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const synchronizedAudioPlayerNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

constexpr unsigned int playerBlockFrames = 1000;

// A player negotiated at 48000 Hz, stereo, and ramp files to load: channel 0 of frame f holds f,
// channel 1 (stereo files) -f.
class PlayerRun {
public:
    PlayerRun() {
        AudioBusFormat input(48000, 2, playerBlockFrames);
        AudioBusFormat output;
        EXPECT_TRUE(node.setBusFormat(input, output));
    }

    std::string ramp(unsigned int channels, unsigned int frames, unsigned int sampleRate = 48000) {
        const std::string path = directory.file("ramp" + std::to_string(files++) + ".wav");
        test::writeRampWav(path, channels, frames, sampleRate);
        return path;
    }

    // One block at the positions from..from+999; answers both output channels.
    std::vector<std::vector<float>> play(int from) {
        test::writePositionSignal(inputs[0], from);
        outputs.fillConstant(-7.0f);
        EXPECT_TRUE(node.process(inputs.list(), outputs.list()));
        return outputs[0].samples;
    }

    test::TemporaryDirectory directory;
    unsigned int files = 0;
    SynchronizedAudioPlayerNode node;
    test::BusBlocks inputs{{2}, playerBlockFrames};
    test::BusBlocks outputs{{2}, playerBlockFrames};
};

TEST(SynchronizedAudioPlayerNode, PlaysTheFrameItsInputCarriesLessTheOffset) {
    PlayerRun run;
    ASSERT_TRUE(run.node.callAction("load", {{"audioFilePath", TSAny(run.ramp(1, 96000))}, {"codec", TSAny("wav")}})
                    .isSuccess());
    std::vector<std::vector<float>> out = run.play(500);
    EXPECT_EQ(out[0][0], 500.0f);
    EXPECT_EQ(out[0][999], 1499.0f);
    EXPECT_EQ(out[1], out[0]);  // a mono file sounds on every channel

    ASSERT_TRUE(run.node.setValue("offset", TSAny(1.0)).isSuccess());
    out = run.play(47000);
    EXPECT_EQ(out[0][999], 0.0f);  // position 47999: file frame -1
    out = run.play(48000);
    EXPECT_EQ(out[0][5], 5.0f);
    EXPECT_EQ(out[1][5], 5.0f);

    // Negative positions come out silent, not as what the buffer held.
    ASSERT_TRUE(run.node.setValue("offset", TSAny(0)).isSuccess());
    out = run.play(-500);
    EXPECT_EQ(std::vector<float>(out[0].begin(), out[0].begin() + 500), std::vector<float>(500, 0.0f));
    EXPECT_EQ(std::vector<float>(out[1].begin(), out[1].begin() + 500), std::vector<float>(500, 0.0f));
    EXPECT_EQ(out[0][501], 1.0f);

    // Offsets and repeat reach the file.
    ASSERT_TRUE(run.node.setValue("startOffset", TSAny(0.5)).isSuccess());
    ASSERT_TRUE(run.node.setValue("endOffset", TSAny(0.5)).isSuccess());
    ASSERT_TRUE(run.node.setValue("repeat", TSAny(true)).isSuccess());
    EXPECT_NEAR(TSAny::convert<double>(run.node.getValue("duration").value()), 1000.0, 1e-9);
    out = run.play(48000);  // one playable second past the start: wrapped to the start offset
    EXPECT_EQ(out[0][0], 24000.0f);
}

// Channel 1 counts only as what the float of channel 0 left out, a whole number: a bus whose
// channel 1 holds anything else (a copy of channel 0, as a mono position spread to stereo has;
// audio; a host's noise) plays by channel 0, as before channel 1 carried anything. Past 2^24 frames
// (the offset of 400 s, 19,200,000 frames, brings them back into the file) channel 0 alone names
// only every second frame.
TEST(SynchronizedAudioPlayerNode, AChannelOneThatIsNoResidualIsIgnored) {
    struct Case {
        const char* channelOne;
        std::int64_t first;
        double offsetSeconds;
        std::function<float(unsigned int frame, float channelZero)> sample;
    };
    const auto audio = [](unsigned int frame, float) { return 0.9f * std::sin(0.05f * static_cast<float>(frame)); };
    const auto noise = [](float size) {
        return [size](unsigned int frame, float) { return frame % 3 == 0 ? size : -size; };
    };
    const Case cases[] = {
        {"a copy of channel 0", 500, 0.0, [](unsigned int, float channelZero) { return channelZero; }},
        {"audio", 500, 0.0, audio},
        {"a constant -1e-6", 20000, 0.0, [](unsigned int, float) { return -1e-6f; }},
        {"noise of 1e-3", 40000, 0.0, noise(1e-3f)},
        {"noise of 1e-6, past 2^24", 19200500, 400.0, noise(1e-6f)},
        {"a constant -1e-3, past 2^24", 19200500, 400.0, [](unsigned int, float) { return -1e-3f; }},
        {"audio, past 2^24", 19200500, 400.0, audio},
    };
    PlayerRun run;
    run.node.load(run.ramp(1, 96000), Codec::Wav);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channelOne);
        run.node.setOffset(c.offsetSeconds);
        test::writePositionSignal(run.inputs[0], c.first);
        std::vector<std::vector<float>>& in = run.inputs[0].samples;
        for (unsigned int f = 0; f < playerBlockFrames; ++f) {
            in[1][f] = c.sample(f, in[0][f]);
        }
        ASSERT_TRUE(run.node.process(run.inputs.list(), run.outputs.list()));
        // The ramp file's frame n holds n.
        std::vector<float> expected;
        for (const float channelZero : in[0]) {
            expected.push_back(static_cast<float>(channelZero - c.offsetSeconds * 48000.0));
        }
        EXPECT_EQ(run.outputs[0].samples[0], expected);
    }
}

TEST(SynchronizedAudioPlayerNode, AnOffsetSetBeforeNegotiationCountsAtTheNegotiatedRate) {
    PlayerRun files;
    SynchronizedAudioPlayerNode player;
    ASSERT_TRUE(player.setValue("offset", TSAny(1.0)).isSuccess());
    AudioBusFormat input(44100, 2, playerBlockFrames);
    AudioBusFormat output;
    ASSERT_TRUE(player.setBusFormat(input, output));
    player.load(files.ramp(1, 88200, 44100), Codec::Wav);
    test::writePositionSignal(files.inputs[0], 44100);
    ASSERT_TRUE(player.process(files.inputs.list(), files.outputs.list()));
    EXPECT_EQ(files.outputs[0].samples[0][500], 500.0f);  // one second of 44100 frames before the file
}

TEST(SynchronizedAudioPlayerNode, AStereoFileKeepsItsChannels) {
    PlayerRun run;
    run.node.load(run.ramp(2, 2000), Codec::Wav);
    const std::vector<std::vector<float>> out = run.play(100);
    EXPECT_EQ(out[0][0], 100.0f);
    EXPECT_EQ(out[1][0], -100.0f);
}

TEST(SynchronizedAudioPlayerNode, WithoutAFileOrAnInputTheOutputIsSilent) {
    PlayerRun run;
    EXPECT_FALSE(run.node.hasSource());
    EXPECT_EQ(TSAny::convert<double>(run.node.getValue("duration").value()), 0.0);
    // The setters that need a file change nothing and still answer success.
    EXPECT_TRUE(run.node.setValue("repeat", TSAny(true)).isSuccess());
    std::vector<std::vector<float>> out = run.play(100);
    EXPECT_EQ(out[0], std::vector<float>(playerBlockFrames, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(playerBlockFrames, 0.0f));

    run.node.load(run.ramp(1, 2000), Codec::Wav);
    test::BusBlocks unconnected({0});
    run.outputs.fillConstant(-7.0f);
    EXPECT_TRUE(run.node.process(unconnected.bus(0), run.outputs.bus(0)));
    EXPECT_TRUE(run.outputs[0].isSilent());
}

// Frame 48000 at 48000 Hz is frame 44100 of a 44100 Hz ramp.
TEST(SynchronizedAudioPlayerNode, FilesAreConvertedToTheGraphRateOffTheNegotiatingThread) {
    // Loaded before negotiation: the file keeps its rate, and the negotiation (on the audio thread
    // at a first block) leaves the conversion to the node's converter. Blocks are silent until the
    // converted file is there.
    PlayerRun run;
    SynchronizedAudioPlayerNode early;
    early.load(run.ramp(1, 88200, 44100), Codec::Wav);
    EXPECT_NEAR(TSAny::convert<double>(early.getValue("duration").value()), 2000.0, 1e-9);
    AudioBusFormat input(48000, 2, playerBlockFrames);
    AudioBusFormat output;
    {
        test::AllocationCounter allocations;
        ASSERT_TRUE(early.setBusFormat(input, output));
        EXPECT_EQ(allocations.threadCount(), 0u);
    }
    test::BusBlocks inputs({2}, playerBlockFrames);
    test::BusBlocks outputs({2}, playerBlockFrames);
    test::writePositionSignal(inputs[0], 48000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        outputs.fillConstant(-7.0f);
        ASSERT_TRUE(early.process(inputs.list(), outputs.list()));
        ASSERT_TRUE(outputs[0].isSilent() || std::abs(outputs[0].samples[0][0] - 44100.0f) <= 1.0f)
            << outputs[0].samples[0][0];
    } while (outputs[0].isSilent() && std::chrono::steady_clock::now() < deadline);
    EXPECT_NEAR(outputs[0].samples[0][0], 44100.0f, 1.0f);
    EXPECT_NEAR(TSAny::convert<double>(early.getValue("duration").value()), 2000.0, 0.1);

    // Loaded after negotiation: converted at once, on the loading thread.
    run.node.load(run.ramp(1, 88200, 44100), Codec::Wav);
    EXPECT_NEAR(run.play(48000)[0][0], 44100.0f, 1.0f);
}

TEST(SynchronizedAudioPlayerNode, ALoadThatFailsKeepsThePreviousFile) {
    PlayerRun run;
    run.node.load(run.ramp(1, 2000), Codec::Wav);
    const std::string ramp = run.ramp(1, 10);
    EXPECT_EQ(test::errorOf(run.node.callAction("load", {{"codec", TSAny("wav")}})),
              "Missing 'audioFilePath' parameter in load action.");
    EXPECT_EQ(test::errorOf(run.node.callAction("load", {{"audioFilePath", TSAny(ramp)}})),
              "Missing 'codec' parameter in load action.");
    EXPECT_EQ(test::errorOf(run.node.callAction("load", {{"audioFilePath", TSAny(ramp)}, {"codec", TSAny("flac")}})),
              "Invalid codec string: flac");
    EXPECT_NE(test::errorOf(run.node.callAction("load", {{"audioFilePath", TSAny(run.directory.file("missing.wav"))},
                                                         {"codec", TSAny("wav")}})),
              "<success>");
    EXPECT_THROW(run.node.load(run.directory.file("missing.wav"), Codec::Wav), std::runtime_error);
    EXPECT_THROW(run.node.load(run.ramp(3, 10), Codec::Wav), std::runtime_error);
    EXPECT_EQ(run.play(100)[0][0], 100.0f);
    EXPECT_EQ(run.node.getType(), "SynchronizedAudioPlayerNode");
    EXPECT_EQ(test::errorOf(run.node.callAction("play", {})), "Action `play` is not a valid action.");
}

} // namespace
} // namespace tessaron
