#include "tessaron/media/sources/AudioPlayerSynchronousFileSource.h"

#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::TemporaryDirectory;

double at(unsigned int frame, unsigned int rate) { return static_cast<double>(frame) / rate; }

// The frame numbers of `count` frames read in blocks, as a render would.
std::vector<long> readFrames(AudioPlayerSynchronousFileSource& source, std::size_t count, unsigned int block = 480) {
    const unsigned int channels = source.getNumberOfChannels();
    std::vector<float> out(std::size_t{block} * channels);
    std::vector<long> frames;
    while (frames.size() < count && !source.isFinished()) {
        const auto want = static_cast<unsigned int>(std::min<std::size_t>(block, count - frames.size()));
        const unsigned int got = source.read(out.data(), want);
        const std::vector<long> numbers = test::rampFrames(out.data(), channels, got);
        frames.insert(frames.end(), numbers.begin(), numbers.end());
        if (got == 0) {
            break;
        }
    }
    return frames;
}

TEST(AudioPlayerSynchronousFileSource, ReadsEachBlockFromTheFileThroughItsLoopRegion) {
    const struct {
        const char* name;
        unsigned int start;
        unsigned int end;
        bool looping;
    } rows[] = {
        {"the whole file", 0, 16000, false},
        {"0.25 s loop", 4000, 6000, true},
        {"3-frame loop", 100, 103, true},
        {"end set to the start, looping", 15, 15, true},
        {"shortened, not looping", 1000, 3000, false},
    };
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 2, 16000, 8000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AudioPlayerSynchronousFileSource source(path, Codec::Wav);
        EXPECT_EQ(source.getSampleRate(), 8000u);
        EXPECT_DOUBLE_EQ(source.getDuration(), 2.0);
        source.setLoopingEnabled(row.looping);
        source.setEndPosition(at(row.end, 8000));
        source.setStartPosition(at(row.start, 8000));
        source.setPosition(0.0);  // before the start: from the start

        const std::vector<long> frames = readFrames(source, 3 * 8000);
        std::vector<long> expected;
        for (long f = row.start; expected.size() < 3 * 8000u && f < row.end; ++f) {
            expected.push_back(f);
            if (row.looping && f + 1 == row.end) {
                f = row.start - 1;
            }
        }
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(source.isFinished(), !row.looping || row.start == row.end);
    }
}

TEST(AudioPlayerSynchronousFileSource, SeeksMoveWithinTheRegionAndRewindAfterTheEnd) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 1, 8000, 8000);
    AudioPlayerSynchronousFileSource source(path, Codec::Wav);
    source.setPosition(0.5);
    EXPECT_EQ(readFrames(source, 2).front(), 4000);
    EXPECT_DOUBLE_EQ(source.getPosition(), at(4002, 8000));
    EXPECT_EQ(readFrames(source, 8000).back(), 7999);
    EXPECT_TRUE(source.isFinished());
    source.setPosition(0.25);
    EXPECT_FALSE(source.isFinished());
    EXPECT_EQ(readFrames(source, 1).front(), 2000);
    source.setPosition(5.0);  // past the end: at the end
    EXPECT_DOUBLE_EQ(source.getPosition(), 1.0);
    source.setEndPosition(0.5);
    source.setPosition(0.75);
    EXPECT_DOUBLE_EQ(source.getPosition(), 0.5);
}

TEST(AudioPlayerSynchronousFileSource, RefusesWhatItCannotStream) {
    TemporaryDirectory directory;
    const std::string stereo = directory.file("stereo.wav");
    const std::string wide = directory.file("wide.wav");
    test::writeRampWav(stereo, 2, 100, 8000);
    test::writeRampWav(wide, 3, 100, 8000);
    const struct {
        std::string path;
        Codec codec;
        const char* error;
    } rows[] = {
        {stereo, Codec::Ogg, "Only Wav file is allowed!"},
        {directory.file("missing.wav"), Codec::Wav, "Path not readable"},
        {wide, Codec::Wav, "Could not load audio"},
    };
    for (const auto& row : rows) {
        try {
            AudioPlayerSynchronousFileSource source(row.path, row.codec);
            ADD_FAILURE() << "streams " << row.path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.error);
        }
    }
}

} // namespace
} // namespace tessaron
