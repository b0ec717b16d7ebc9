/*
 * Tests AudioPlayer. process fills an interleaved block at the caller's channel count and rate
 * from the current source, converting the rate and the channel layout, and writes silence when
 * there is nothing to play. The source is either attached with setSource or built by load (from a
 * buffer, bytes or a file) or by stream (from a file). Transport state (playing, looping,
 * position, start and end) is set from the control side and read back through getters. Most tests
 * run process through render and compare the output sample for sample.
 */
#include "tessaron/media/AudioPlayer.h"
#include "tessaron/media/sources/AudioPlayerMemorySource.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using test::AllocationCounter;
using test::CapturingLogDestination;
using test::TemporaryDirectory;

// Plays a memory source and records what the player asked of it.
class RecordingSource : public AudioPlayerSource {
public:
    // The WAV bytes are built from this->samples, the member, because the parameter is empty once
    // it has been moved. The member is declared before inner, so it is initialised first.
    RecordingSource(std::vector<float> samples, std::uint32_t rate, std::uint32_t channels)
        : samples(std::move(samples)),
          inner(encodeWav(this->samples, rate, channels), Codec::Wav) {}

    std::uint32_t getSampleRate() const override { return inner.getSampleRate(); }
    std::uint32_t getNumberOfChannels() const override { return inner.getNumberOfChannels(); }
    std::uint32_t getNumberOfFrames() const override { return inner.getNumberOfFrames(); }
    bool isFinished() const override { return inner.isFinished(); }
    bool isLoopingEnabled() const override { return inner.isLoopingEnabled(); }
    void setLoopingEnabled(bool enabled) override { inner.setLoopingEnabled(enabled); }
    double getDuration() const override { return inner.getDuration(); }
    double getPosition() const override { return inner.getPosition(); }
    void setPosition(double seconds) override { inner.setPosition(seconds); }
    double getStartPosition() const override { return inner.getStartPosition(); }
    void setStartPosition(double seconds) override { inner.setStartPosition(seconds); }
    double getEndPosition() const override { return inner.getEndPosition(); }
    void setEndPosition(double seconds) override { inner.setEndPosition(seconds); }
    // Records each frame count the player asks for and adds up what was delivered. For a ramp,
    // delivered is the value of the next frame.
    std::uint32_t read(float* interleaved, std::uint32_t frames) override {
        if (recording) {
            requests.push_back(frames);
        }
        const std::uint32_t got = inner.read(interleaved, frames);
        delivered += got;
        return got;
    }

    std::vector<float> samples;
    AudioPlayerMemorySource inner;
    bool recording = true;
    std::vector<std::uint32_t> requests;
    std::uint64_t delivered = 0;
};

// Never finished, never gives anything: a stream that stalled.
class StalledSource : public RecordingSource {
public:
    // The one-sample WAV gives the stall a valid rate and channel count.
    StalledSource() : RecordingSource({0.5f}, 44100, 1) {}
    bool isFinished() const override { return false; }
    std::uint32_t read(float*, std::uint32_t) override { return 0; }
};

std::vector<float> constant(std::size_t samples, float value) { return std::vector<float>(samples, value); }

// Runs blocks and answers the interleaved output of all of them.
std::vector<float> render(AudioPlayer& player, unsigned int blocks, unsigned int frames, unsigned int channels,
                          unsigned int rate) {
    std::vector<float> output;
    std::vector<float> block(std::size_t{frames} * channels);
    for (unsigned int b = 0; b < blocks; ++b) {
        // Prefills the block with 9.0 so that any sample the player leaves unwritten stands out
        // against both audio and silence.
        std::fill(block.begin(), block.end(), 9.0f);
        player.process(block.data(), frames, channels, rate);
        output.insert(output.end(), block.begin(), block.end());
    }
    return output;
}

bool isSilent(const std::vector<float>& samples, std::size_t from = 0) {
    return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                       [](float s) { return s == 0.0f; });
}

TEST(AudioPlayer, WithoutASourceNothingPlays) {
    AudioPlayer player;
    // With no source, play has no effect and every getter reads zero.
    player.play();
    EXPECT_FALSE(player.isPlaying());
    player.setPosition(1.0);
    EXPECT_EQ(player.getPosition(), 0.0);
    EXPECT_EQ(player.getDuration(), 0.0);
    EXPECT_EQ(player.getSourceSampleRate(), 0u);
    EXPECT_TRUE(isSilent(render(player, 1, 64, 2, 48000)));
}

TEST(AudioPlayer, Mono44100IntoStereo48000ReadsRoundedSourceBlocksAndFillsBothChannels) {
    // A ramp that rises by 1e-5 per source frame: at 48000 Hz it rises by 1e-5 x 44100 / 48000 per
    // output frame, so a lost or repeated chunk shows as a jump.
    std::vector<float> ramp(44100);
    for (std::size_t f = 0; f < ramp.size(); ++f) {
        ramp[f] = static_cast<float>(f) * 1e-5f;
    }
    RecordingSource source(ramp, 44100, 1);
    AudioPlayer player;
    player.setSource(&source);
    player.play();
    const std::vector<float> output = render(player, 40, 512, 2, 48000);

    ASSERT_FALSE(source.requests.empty());
    for (std::uint32_t request : source.requests) {
        // Here 48000 / 44100 is about 1.0884, and 512 / 1.0884 is about 470.4, which rounds to 470
        // source frames for each block.
        EXPECT_EQ(request, 470u);  // roundf(512 / (48000 / 44100))
    }
    const float step = 1e-5f * 44100.0f / 48000.0f;
    // Mono is copied to both channels. Each output frame must rise by the same step, with the
    // first few frames skipped while the converter starts.
    for (std::size_t f = 0; f < output.size() / 2; ++f) {
        ASSERT_EQ(output[2 * f], output[2 * f + 1]) << "frame " << f;
        if (f > 2) {
            ASSERT_NEAR(output[2 * f] - output[2 * f - 2], step, step * 0.01f) << "frame " << f;
        }
    }
}

TEST(AudioPlayer, StereoIntoMonoIsTheMeanOfBothChannels) {
    std::vector<float> samples;
    for (int f = 0; f < 100; ++f) {
        samples.push_back(1.0f);
        samples.push_back(0.25f);
    }
    AudioPlayer player;
    ASSERT_TRUE(player.load(encodeWav(samples, 8000, 2), Codec::Wav));
    EXPECT_EQ(player.getSourceNumberOfChannels(), 2u);
    player.play();
    // Each output sample is the mean of the two channels: (1.0 + 0.25) / 2 = 0.625.
    EXPECT_EQ(render(player, 1, 100, 1, 8000), constant(100, 0.625f));
}

TEST(AudioPlayer, AChangedOutputRateDropsWhatWasBuffered) {
    RecordingSource source(test::rampSamples(1, 44100), 44100, 1);
    AudioPlayer player;
    player.setSource(&source);
    player.play();
    // After three blocks at 48000 Hz, the output rate changes to 44100 Hz for the next block.
    render(player, 3, 512, 1, 48000);
    ASSERT_GT(player.getNumberOfBufferedFrames(), 0) << "premise: the resampler left samples in the ring";

    // At the source's own rate nothing is converted: the block starts with the next source frame.
    const std::uint64_t next = source.delivered;
    const std::vector<float> output = render(player, 1, 256, 1, 44100);
    EXPECT_EQ(output.front(), static_cast<float>(next));
    EXPECT_EQ(output.back(), static_cast<float>(next + 255));
}

TEST(AudioPlayer, ANonLoopingSourceEndsInSilenceAndStaysEndedUntilRewound) {
    std::vector<float> samples = test::rampSamples(1, 1000);
    AudioPlayer player;
    ASSERT_TRUE(player.load(AudioBuffer<float>(1, 1000, 48000, samples.data()), true));
    player.play();
    // Two 512-frame blocks cover 1024 output frames, so the 1000 source frames are followed by 24
    // silent ones.
    const std::vector<float> two = render(player, 2, 512, 1, 48000);
    EXPECT_EQ(two[999], 999.0f);
    EXPECT_TRUE(isSilent(two, 1000)) << "the last block ends in silence";
    // The player still reports playing after the last frame; the next block, which finds the
    // source finished, stops it.
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(isSilent(render(player, 1, 512, 1, 48000)));
    EXPECT_FALSE(player.isPlaying());

    // play does not rewind a finished source; stop followed by play starts again from frame 0.
    player.play();
    EXPECT_TRUE(isSilent(render(player, 1, 512, 1, 48000)));
    EXPECT_FALSE(player.isPlaying());

    player.stop();
    player.play();
    const std::vector<float> again = render(player, 1, 4, 1, 48000);
    EXPECT_EQ(again, (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
}

// The stream's reader reaches the end of a short file before looping is passed on to it.
TEST(AudioPlayer, AStreamedShortFileLoops) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 1, 1000, 48000);
    AudioPlayer player;
    player.setLoopingEnabled(true);
    ASSERT_TRUE(player.stream(path, Codec::Wav));
    player.play();
    // Three rounds of frames 1..999, with frame 0 and any refill gap (both 0) left out.
    std::vector<float> expected;
    for (int round = 0; round < 3; ++round) {
        for (int frame = 1; frame < 1000; ++frame) {
            expected.push_back(static_cast<float>(frame));
        }
    }
    std::vector<float> heard;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        const std::vector<float> block = render(player, 1, 256, 1, 48000);
        ASSERT_TRUE(player.isPlaying());
        std::copy_if(block.begin(), block.end(), std::back_inserter(heard), [](float s) { return s != 0.0f; });
        if (isSilent(block)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    heard.resize(std::min(heard.size(), expected.size()));
    EXPECT_EQ(heard, expected);
}

TEST(AudioPlayer, LoadingABufferKeepsPlayingWhileLoadingAFileStops) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 1, 100, 48000);
    std::vector<float> first = constant(1000, 0.5f);
    std::vector<float> second = constant(1000, -0.25f);

    AudioPlayer player;
    player.setLoopingEnabled(true);
    ASSERT_TRUE(player.load(AudioBuffer<float>(1, 1000, 48000, first.data()), false));
    player.play();
    EXPECT_EQ(render(player, 1, 300, 1, 48000), constant(300, 0.5f));
    // Loading a buffer replaces the audio in place, and playing and looping carry over; loading
    // from a file leaves the player stopped.
    ASSERT_TRUE(player.load(AudioBuffer<float>(1, 1000, 48000, second.data()), false));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(player.isLoopingEnabled());
    EXPECT_EQ(render(player, 1, 300, 1, 48000), constant(300, -0.25f));

    ASSERT_TRUE(player.load(path, Codec::Wav));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.getDuration(), 100.0 / 48000);
}

TEST(AudioPlayer, PositionsAreClampedToTheSource) {
    std::vector<float> samples = constant(48000, 0.0f);
    AudioPlayer player;
    ASSERT_TRUE(player.load(AudioBuffer<float>(1, 48000, 48000, samples.data()), true));
    // Positions clamp to [0, duration]. An end position set below the start becomes the start, and
    // a NaN start becomes 0.
    player.setPosition(-1.0);
    EXPECT_EQ(player.getPosition(), 0.0);
    player.setPosition(5.0);
    EXPECT_EQ(player.getPosition(), 1.0);
    player.setStartPosition(0.5);
    player.setEndPosition(0.25);
    EXPECT_EQ(player.getEndPosition(), 0.5);
    player.setEndPosition(7.0);
    EXPECT_EQ(player.getEndPosition(), 1.0);
    player.setStartPosition(std::nan(""));
    EXPECT_EQ(player.getStartPosition(), 0.0);
}

TEST(AudioPlayer, FailedLoadsLeaveNoSource) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 1, 100, 48000);
    std::vector<float> samples = constant(10, 0.5f);
    const struct {
        const char* name;
        std::function<bool(AudioPlayer&)> load;
        std::vector<std::string> log;
    } rows[] = {
        {"stream mp3", [&](AudioPlayer& p) { return p.stream(path, Codec::Mp3); }, {}},
        {"stream missing", [&](AudioPlayer& p) { return p.stream(directory.file("no.wav"), Codec::Wav); },
         {"[AudioPlayer] Failed to initialize streaming audio source."}},
        {"load missing", [&](AudioPlayer& p) { return p.load(directory.file("no.wav"), Codec::Wav); },
         {"[AudioPlayerMemorySource] Cannot read file at path: " + directory.file("no.wav"),
          "[AudioPlayer] Failed to initialize memory audio source."}},
        {"buffer of rate 0", [&](AudioPlayer& p) { return p.load(AudioBuffer<float>(1, 10, 0, samples.data()), true); },
         {"[AudioPlayer] Failed to initialize memory audio source."}},
    };
    // Each row starts from a working stream, so a failed load must also remove the previous
    // source. The failed MP3 stream logs nothing.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AudioPlayer player;
        ASSERT_TRUE(player.stream(path, Codec::Wav));
        CapturingLogDestination log(LogLevel::Error);
        EXPECT_FALSE(row.load(player));
        EXPECT_EQ(log.messages(), row.log);
        EXPECT_EQ(player.getSourceSampleRate(), 0u);
        player.play();
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST(AudioPlayer, AFailedBufferLoadWhilePlayingStopsWithSilence) {
    std::vector<float> samples = constant(1000, 0.5f);
    AudioPlayer player;
    ASSERT_TRUE(player.load(AudioBuffer<float>(1, 1000, 48000, samples.data()), true));
    player.play();
    std::vector<float> stereo = constant(20, 0.5f);
    // Refusing the two-channel buffer removes the playing source as well, so the next block is
    // silent and playback stops.
    EXPECT_FALSE(player.load(AudioBuffer<float>(2, 10, 48000, stereo.data()), true));
    EXPECT_TRUE(isSilent(render(player, 1, 64, 2, 48000)));
    EXPECT_FALSE(player.isPlaying());
}

TEST(AudioPlayer, AStalledSourceNeverHangsTheAudioThread) {
    StalledSource source;
    AudioPlayer player;
    player.setSource(&source);
    player.play();
    EXPECT_TRUE(isSilent(render(player, 3, 512, 2, 48000)));
    EXPECT_TRUE(player.isPlaying()) << "not finished: it may still deliver";
}

// Only what the source delivered is converted: after the last frame the output is silence, not a
// repeat of what the scratch held before.
TEST(AudioPlayer, TheEndOfAResampledSourceIsFollowedBySilence) {
    std::vector<float> samples = constant(1000, 1.0f);
    AudioPlayer player;
    ASSERT_TRUE(player.load(AudioBuffer<float>(1, 1000, 44100, samples.data()), true));
    player.play();
    const std::vector<float> output = render(player, 8, 512, 1, 48000);
    const auto sounding = static_cast<std::size_t>(std::count_if(output.begin(), output.end(), [](float s) { return s != 0.0f; }));
    // 1000 source frames at 44100 Hz become 1000 × 48000 / 44100 = 1088 output frames, with two
    // frames allowed either way for the converter.
    const std::size_t expected = 1000 * 48000 / 44100;
    EXPECT_GE(sounding, expected - 2);
    EXPECT_LE(sounding, expected + 2);
    EXPECT_TRUE(isSilent(output, expected + 2));
    EXPECT_FALSE(player.isPlaying());
}

// Blocks far larger than the ring are split so that every step fits its preallocated memory.
TEST(AudioPlayer, LargeBlocksAtAnyRatioFitTheirScratchMemory) {
    const struct {
        unsigned int sourceRate;
        unsigned int sourceChannels;
        unsigned int outputRate;
        unsigned int outputChannels;
    } rows[] = {
        {44100, 1, 48000, 2}, {8000, 2, 48000, 2}, {48000, 2, 8000, 1}, {768000, 1, 8000, 1}, {48000, 2, 48000, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.sourceRate) + " x" + std::to_string(row.sourceChannels) + " -> " +
                     std::to_string(row.outputRate) + " x" + std::to_string(row.outputChannels));
        // A quarter second of source, looped, has to fill three 48000-frame blocks, so each block
        // wraps the source and is split many times.
        const std::vector<float> samples = constant(std::size_t{row.sourceRate} * row.sourceChannels / 4, 0.5f);
        AudioPlayer player;
        player.setLoopingEnabled(true);
        ASSERT_TRUE(player.load(encodeWav(samples, row.sourceRate, row.sourceChannels), Codec::Wav));
        player.play();
        CapturingLogDestination log(LogLevel::Error);
        const std::vector<float> output = render(player, 3, 48000, row.outputChannels, row.outputRate);
        EXPECT_TRUE(log.messages().empty()) << log.messages().front();
        // The converter's first output frame is the first input frame; all later ones are 0.5.
        for (std::size_t i = 0; i < output.size(); ++i) {
            ASSERT_NEAR(output[i], 0.5f, 1e-6f) << "sample " << i;
        }
    }
}

TEST(AudioPlayer, ProcessAllocatesNothing) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 2, 4 * 44100, 44100);
    std::vector<float> samples = constant(44100, 0.5f);
    AudioPlayer memory;
    memory.setLoopingEnabled(true);
    ASSERT_TRUE(memory.load(AudioBuffer<float>(1, 44100, 44100, samples.data()), true));
    AudioPlayer streamed;
    ASSERT_TRUE(streamed.stream(path, Codec::Wav));
    memory.play();
    streamed.play();
    std::vector<float> block(2 * 512);

    // The counter starts after both players are loaded and playing, so only work done inside
    // process on this thread is counted, for a looping memory source and a file stream alike.
    AllocationCounter counter;
    for (int i = 0; i < 200; ++i) {
        memory.process(block.data(), 512, 2, 48000);
        streamed.process(block.data(), 512, 1, 44100);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
}

} // namespace
} // namespace tessaron
