/*
 * Tests AudioMemorySource against ramp WAV files written to a temporary directory, so that each
 * sample's value names its frame. The cases cover how start and end offsets and repeat map a
 * requested frame to a file frame, and how channels beyond the file's read as silence. They also
 * check how a sample-rate change converts samples in place or into a copy. The last test checks
 * which files and codecs make the constructor throw, and the messages and log lines each produces.
 */
#include "tessaron/media/sources/AudioMemorySource.h"

#include "tessaron/core/FileSystem.h"

#include "support/CapturingLogDestination.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::TemporaryDirectory;

// A ramp file: channel 0 of frame f holds f, channel 1 (when there is one) -f.
std::string rampFile(const TemporaryDirectory& directory, unsigned int channels, unsigned int frames,
                     unsigned int sampleRate = 48000) {
    // The file name depends only on the channel count, so two ramps with equal channel counts in
    // one directory share a path.
    const std::string path = directory.file("ramp" + std::to_string(channels) + ".wav");
    test::writeRampWav(path, channels, frames, sampleRate);
    return path;
}

// At 48000 Hz a 0.25 s offset is 12000 frames. Start 0.25 and end 0.25 leave 24000 playable
// frames, so with repeat frame 24000 wraps to file frame 12000, while without repeat it reads file
// frame 36000. Negative frames read silence. One source is reused across the cases, so each case
// sets all three settings before reading.
TEST(AudioMemorySource, OffsetsAndRepeatChooseTheFrameASampleComesFrom) {
    TemporaryDirectory directory;
    AudioMemorySource source(rampFile(directory, 1, 48000), Codec::Wav);
    EXPECT_EQ(source.getSampleRate(), 48000u);
    EXPECT_EQ(source.getNumberOfChannels(), 1u);
    EXPECT_EQ(source.getNumberOfFrames(), 48000u);

    // (start offset, end offset, repeat, frame asked) -> the ramp value, or 0 for silence.
    struct Case {
        double start;
        double end;
        bool repeat;
        std::int32_t frame;
        float expected;
        unsigned int playable;
    };
    // In the last four rows the playable count is 0, and with repeat they read silence. Start 0.75
    // without repeat still reads file frame 36000 + 10, while a start of 2 s lies past the file
    // and reads silence.
    const std::vector<Case> cases = {
        {0.25, 0.0, false, 0, 12000.0f, 36000},
        {0.25, 0.0, false, 35999, 47999.0f, 36000},
        {0.25, 0.0, false, 36000, 0.0f, 36000},      // past the samples
        {0.25, 0.25, true, 24000, 12000.0f, 24000},  // wraps at the playable length
        {0.25, 0.25, true, 24001, 12001.0f, 24000},
        {0.25, 0.25, false, 24000, 36000.0f, 24000},  // without repeat the end offset still sounds
        {0.0, 0.0, false, -1, 0.0f, 48000},
        {0.0, 0.0, true, -5, 0.0f, 48000},
        {0.0, 0.0, true, 48000 * 3 + 7, 7.0f, 48000},
        // Offsets that cover the file leave nothing to play: no wrapped count, no modulo by zero.
        {0.5, 0.5, true, 10, 0.0f, 0},
        {0.75, 0.5, true, 10, 0.0f, 0},
        {0.75, 0.5, false, 10, 36010.0f, 0},
        {2.0, 0.0, false, 0, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " end " << c.end << " repeat " << c.repeat
                                        << " frame " << c.frame);
        source.setStartOffsetSec(c.start);
        source.setEndOffsetSec(c.end);
        source.setRepeat(c.repeat);
        EXPECT_EQ(source.getSample(0, c.frame), c.expected);
        EXPECT_EQ(source.getNumberOfFrames(), c.playable);
    }
}

// Frame 42's interleaved values sit at indices 84 and 85. The channel count comes from the file,
// and the setter is expected to leave it at 2.
TEST(AudioMemorySource, StereoChannelsInterleaveAndOtherChannelsAreSilent) {
    TemporaryDirectory directory;
    AudioMemorySource source(rampFile(directory, 2, 100), Codec::Wav);
    EXPECT_EQ(source.getNumberOfChannels(), 2u);
    EXPECT_EQ(source.getSample(0, 42), 42.0f);
    EXPECT_EQ(source.getSample(1, 42), -42.0f);
    EXPECT_EQ(source.getSample(2, 42), 0.0f);  // not frame 43's channel 0
    source.setNumberOfChannels(1);
    EXPECT_EQ(source.getNumberOfChannels(), 2u);
}

// Halving the rate from 48000 to 24000 roughly halves the frame count and doubles the per-frame
// step of the ramp. The tolerance of 2 allows for the conversion's inexactness.
TEST(AudioMemorySource, ARateChangeConvertsEverySample) {
    TemporaryDirectory directory;
    AudioMemorySource source(rampFile(directory, 1, 48000), Codec::Wav);
    source.setSampleRate(24000);
    EXPECT_EQ(source.getSampleRate(), 24000u);
    EXPECT_NEAR(source.getNumberOfFrames(), 24000.0, 2.0);
    // The ramp climbs by 2 per frame now; linear conversion keeps it straight away from the edges.
    EXPECT_NEAR(source.getSample(0, 1000), 2000.0f, 2.0f);

    // The same rate and rate 0 change nothing.
    const float before = source.getSample(0, 1000);
    source.setSampleRate(24000);
    source.setSampleRate(0);
    EXPECT_EQ(source.getSampleRate(), 24000u);
    EXPECT_EQ(source.getSample(0, 1000), before);

    // A ratio the converter cannot take keeps the samples, with an error line.
    test::CapturingLogDestination log(LogLevel::Error);
    // A ratio of 300 is expected to be refused. The rate and samples stay as they were, an error
    // line is logged, and convertedTo with the same rate returns null instead of a copy.
    source.setSampleRate(24000u * 300u);
    EXPECT_EQ(source.getSampleRate(), 24000u);
    EXPECT_EQ(source.getSample(0, 1000), before);
    EXPECT_TRUE(log.contains("[AudioMemorySource] Could not convert"));
    EXPECT_EQ(source.convertedTo(24000u * 300u), nullptr);
}

TEST(AudioMemorySource, AConvertedCopyKeepsOffsetsAndRepeatAndLeavesTheOriginal) {
    TemporaryDirectory directory;
    AudioMemorySource source(rampFile(directory, 1, 48000), Codec::Wav);
    source.setStartOffsetSec(0.25);
    source.setEndOffsetSec(0.25);
    source.setRepeat(true);
    const std::unique_ptr<AudioMemorySource> copy = source.convertedTo(24000);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getSampleRate(), 24000u);
    EXPECT_NEAR(copy->getNumberOfFrames(), 12000.0, 2.0);
    // Frame 100 past the start offset (file frame 6100, ramp 12200); the playable half second wraps.
    EXPECT_NEAR(copy->getSample(0, 100), 12200.0f, 2.0f);
    // 12100 is one playable length (12000 frames) past frame 100, so repeat brings the read back
    // to the same value. The wider tolerance allows for the converted length being inexact.
    EXPECT_NEAR(copy->getSample(0, 12100), 12200.0f, 4.0f);
    EXPECT_EQ(source.getSampleRate(), 48000u);
    // The original still reads at 48000 Hz: frame 100 past its 12000-frame start offset holds
    // 12100.
    EXPECT_EQ(source.getSample(0, 100), 12100.0f);
    // A copy already at 24000 Hz is expected to return null when asked for its own rate.
    EXPECT_EQ(copy->convertedTo(24000), nullptr);
}

// Each failure is expected as std::runtime_error with a short message, while the details go to the
// log. Three channels, non-WAV bytes, and a WAV file read as Ogg or Mp3 all give the same load
// error.
TEST(AudioMemorySource, FilesThatCannotBePlayedThrow) {
    TemporaryDirectory directory;
    const std::string threeChannels = rampFile(directory, 3, 10);
    const std::string mono = rampFile(directory, 1, 10);
    const std::string garbage = directory.file("garbage.wav");
    const std::string text = "not a wav file";
    ASSERT_TRUE(FileSystem::writeFile(garbage, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    struct Case {
        std::string path;
        Codec codec;
        std::string message;
    };
    const std::vector<Case> cases = {
        {threeChannels, Codec::Wav, "Could not load audio"},
        {garbage, Codec::Wav, "Could not load audio"},
        {mono, Codec::Ogg, "Could not load audio"},
        {mono, Codec::Mp3, "Could not load audio"},
        {mono, Codec::Apple, "Apple decoder is not available"},
        {directory.file("missing.wav"), Codec::Wav, "Path not readable"},
    };
    // Debug level is needed to capture the decode line checked after the loop.
    test::CapturingLogDestination log(LogLevel::Debug);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            AudioMemorySource source(c.path, c.codec);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_TRUE(log.contains("[AudioMemorySource] decode: " + mono));
    EXPECT_TRUE(log.contains("[AudioMemorySource] Cannot read file at path: " + directory.file("missing.wav")));
    EXPECT_TRUE(log.contains("Ogg codec not supported"));
}

} // namespace
} // namespace tessaron
