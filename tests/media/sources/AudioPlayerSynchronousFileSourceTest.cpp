/*
 * Tests AudioPlayerSynchronousFileSource, which, going by the test names, reads each block from
 * the WAV file itself. It runs the same shared loop-region table and expected stream as the
 * threaded file source, then checks that seeks clamp to the region and that a file with too many
 * channels is refused. All reads use blocks of 480 frames.
 */
#include "tessaron/media/sources/AudioPlayerSynchronousFileSource.h"

#include "support/RampWav.h"
#include "support/SourceReading.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::TemporaryDirectory;

// Frame index to seconds; frame 4000 at 8000 Hz is 0.5 s.
double secondsAt(unsigned int frame, unsigned int rate) { return static_cast<double>(frame) / rate; }

std::vector<long> readFrames(AudioPlayerSynchronousFileSource& source, std::size_t count) {
    // Blocks of 480 frames do not divide the test lengths into whole blocks in general, so partial
    // blocks are exercised too.
    return test::readRampFrames(source, count, 480);
}

TEST(AudioPlayerSynchronousFileSource, ReadsEachBlockFromTheFileThroughItsLoopRegion) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    // Two seconds of stereo at 8000 Hz.
    test::writeRampWav(path, 2, 16000, 8000);
    for (const test::LoopRegionCase& row : test::loopRegionCases()) {
        SCOPED_TRACE(row.name);
        AudioPlayerSynchronousFileSource source(path, Codec::Wav);
        EXPECT_EQ(source.getSampleRate(), 8000u);
        EXPECT_DOUBLE_EQ(source.getDuration(), 2.0);
        source.setLoopingEnabled(row.looping);
        source.setEndPosition(secondsAt(row.end, 8000));
        source.setStartPosition(secondsAt(row.start, 8000));
        source.setPosition(0.0);  // before the start: from the start

        // Three seconds is more than the file's two, so non-looping rows run out and looping rows
        // wrap.
        EXPECT_EQ(readFrames(source, 3 * 8000), test::loopRegionFrames(row.start, row.end, row.looping, 3 * 8000));
        EXPECT_EQ(source.isFinished(), !row.looping || row.start == row.end);
    }
}

TEST(AudioPlayerSynchronousFileSource, SeeksMoveWithinTheRegionAndRewindAfterTheEnd) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    test::writeRampWav(path, 1, 8000, 8000);
    AudioPlayerSynchronousFileSource source(path, Codec::Wav);
    source.setPosition(0.5);
    // 0.5 s at 8000 Hz is frame 4000.
    EXPECT_EQ(readFrames(source, 2).front(), 4000);
    // After two frames from 4000, the position is 4002/8000 s.
    EXPECT_DOUBLE_EQ(source.getPosition(), secondsAt(4002, 8000));
    // 8000 frames is more than the 4000 left, so the read stops at the last frame, 7999, and
    // finishes the source.
    EXPECT_EQ(readFrames(source, 8000).back(), 7999);
    EXPECT_TRUE(source.isFinished());
    source.setPosition(0.25);
    EXPECT_FALSE(source.isFinished());
    EXPECT_EQ(readFrames(source, 1).front(), 2000);
    source.setPosition(5.0);  // past the end: at the end
    // A position past the end is clamped to the 1.0 s duration.
    EXPECT_DOUBLE_EQ(source.getPosition(), 1.0);
    source.setEndPosition(0.5);
    source.setPosition(0.75);
    // With the end moved to 0.5 s, a later position is clamped to it.
    EXPECT_DOUBLE_EQ(source.getPosition(), 0.5);
}

// The same opening rule as the file source (its test has the whole table).
TEST(AudioPlayerSynchronousFileSource, RefusesWhatItCannotStream) {
    TemporaryDirectory directory;
    const std::string wide = directory.file("wide.wav");
    test::writeRampWav(wide, 3, 100, 8000);
    // A three-channel file must throw whichever codec is named.
    EXPECT_THROW(AudioPlayerSynchronousFileSource(wide, Codec::Wav), std::runtime_error);
    EXPECT_THROW(AudioPlayerSynchronousFileSource(wide, Codec::Mp3), std::runtime_error);
}

} // namespace
} // namespace tessaron
