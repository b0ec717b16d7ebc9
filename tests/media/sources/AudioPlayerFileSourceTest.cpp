/*
 * Tests AudioPlayerFileSource, which streams a WAV file and is expected to keep up to one second
 * of it buffered ahead in a ring. The inputs are generated ramp files whose samples identify their
 * own frame, so the delivered audio reduces to a list of frame numbers that can be compared with
 * index ranges. Each test writes a fresh file through the fixture, builds a source, sets looping,
 * start, end and position, then reads through the shared block-reading helper and checks the
 * frames and the finished flag. Construction failures are checked by their exact runtime_error
 * message.
 */
#include "tessaron/media/sources/AudioPlayerFileSource.h"

#include "support/RampWav.h"
#include "support/SourceReading.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::rampFrames;
using test::TemporaryDirectory;

// Converts a frame index to seconds; at 8000 Hz frame 4000 is 0.5 s, and at 1024 Hz every such
// time is exact in binary.
double at(unsigned int frame, unsigned int rate) { return static_cast<double>(frame) / rate; }

// Reads up to `count` frames in blocks of `block` frames and answers their frame numbers; the
// result is shorter than `count` once the source runs out, which lets tests ask for one frame more
// than the file holds.
std::vector<long> readFileFrames(AudioPlayerFileSource& source, std::size_t count, unsigned int block = 256) {
    return test::readRampFrames(source, count, block);
}

// Half-open range [from, to); it is empty when from >= to, as with range(0, 0) when nothing was
// read before looping is switched on.
std::vector<long> range(long from, long to) {
    std::vector<long> frames;
    for (long f = from; f < to; ++f) {
        frames.push_back(f);
    }
    return frames;
}

// Each test gets its own temporary directory; ramp() numbers its files so that several files in
// one test never share a name.
class AudioPlayerFileSourceTest : public ::testing::Test {
protected:
    std::string ramp(unsigned int channels, unsigned int frames, unsigned int rate) {
        // The counter is bumped before use, so the first file is ramp1.wav.
        const std::string path = directory.file("ramp" + std::to_string(++files) + ".wav");
        test::writeRampWav(path, channels, frames, rate);
        return path;
    }

    TemporaryDirectory directory;
    int files = 0;
};

TEST_F(AudioPlayerFileSourceTest, StreamsTheWholeFileThroughItsReaderThreadThenFinishes) {
    // 24123 frames at 8000 Hz is about 3.015 s, so the reader must refill the one-second ring
    // three times and then deliver a short tail.
    constexpr unsigned int frames = 3 * 8000 + 123;  // three rings and a bit
    AudioPlayerFileSource source(ramp(2, frames, 8000), Codec::Wav);
    EXPECT_EQ(source.getSampleRate(), 8000u);
    EXPECT_EQ(source.getNumberOfChannels(), 2u);
    EXPECT_EQ(source.getNumberOfFrames(), frames);
    EXPECT_DOUBLE_EQ(source.getDuration(), frames / 8000.0);

    // Asking for one frame more than the file holds checks that delivery stops exactly at the last
    // frame.
    EXPECT_EQ(readFileFrames(source, frames + 1), range(0, frames));
    EXPECT_TRUE(source.isFinished());
    float out[2];
    // Once finished, a read delivers zero frames.
    EXPECT_EQ(source.read(out, 1), 0u);
}

TEST_F(AudioPlayerFileSourceTest, BuffersOneSecondBeforeTheConstructorReturns) {
    // Two seconds at 96 kHz, so the ring of one second (96000 frames) can be full only if the
    // constructor filled it.
    AudioPlayerFileSource source(ramp(1, 2 * 96000, 96000), Codec::Wav);
    ASSERT_EQ(source.getBufferSizeFrames(), 96000u);
    std::vector<float> out(96000);
    // No wait: the first second is in the ring already, read from the file in two pieces.
    ASSERT_EQ(source.read(out.data(), 96000), 96000u);
    EXPECT_EQ(rampFrames(out.data(), 1, 96000), range(0, 96000));
    // 96000 frames at 96000 Hz puts the position at exactly 1.0 s.
    EXPECT_EQ(source.getPosition(), 1.0);
}

TEST_F(AudioPlayerFileSourceTest, LoopRegionsRepeatAsOftenAsTheRefillNeeds) {
    const std::string path = ramp(2, 16000, 8000);
    for (const test::LoopRegionCase& row : test::loopRegionCases()) {
        SCOPED_TRACE(row.name);
        // A new source for each row, so no loop state or reader position carries over from the
        // previous row.
        AudioPlayerFileSource source(path, Codec::Wav);
        source.setLoopingEnabled(row.looping);
        // The end is set before the start because the start is clamped to the end in force, as
        // MovingTheStartRestartsTheReaderThere shows.
        source.setEndPosition(at(row.end, 8000));
        source.setStartPosition(at(row.start, 8000));
        source.setPosition(0.0);  // before the start: from the start

        // Three seconds, through several refills of the one-second ring.
        EXPECT_EQ(readFileFrames(source, 3 * 8000), test::loopRegionFrames(row.start, row.end, row.looping, 3 * 8000));
        // Only a row that loops over a non-empty region keeps playing; looping off, or start ==
        // end, runs out within three seconds.
        EXPECT_EQ(source.isFinished(), !row.looping || row.start == row.end);
    }
}

// A file of half a second is read to its end, looping off, before the constructor returns: looping
// switched on at any time before the listener reached that end still loops.
TEST_F(AudioPlayerFileSourceTest, LoopingSwitchedOnBeforeTheEndIsHeardLoops) {
    // 4000 frames at 8000 Hz is half a second, shorter than the one-second ring.
    constexpr unsigned int frames = 4000;
    const std::string path = ramp(1, frames, 8000);
    // Looping is switched on after no frames, in the middle, and one frame short of the end.
    for (const unsigned int readBefore : {0u, 3000u, frames - 1}) {
        SCOPED_TRACE(std::to_string(readBefore) + " frames read before looping is switched on");
        AudioPlayerFileSource source(path, Codec::Wav);
        ASSERT_EQ(readFileFrames(source, readBefore), range(0, readBefore));
        source.setLoopingEnabled(true);
        // The rest of the first pass followed by two full passes; start and end are never set, so
        // the loop region is the whole file.
        std::vector<long> expected = range(readBefore, frames);
        for (int round = 0; round < 2; ++round) {
            const std::vector<long> whole = range(0, frames);
            expected.insert(expected.end(), whole.begin(), whole.end());
        }
        EXPECT_EQ(readFileFrames(source, expected.size()), expected);
        EXPECT_FALSE(source.isFinished());
    }

    // Switched on after the end was heard: finished until rewound.
    AudioPlayerFileSource source(path, Codec::Wav);
    // Only `frames` of the `frames + 1` asked for come back, so the end has been heard.
    ASSERT_EQ(readFileFrames(source, frames + 1).size(), frames);
    ASSERT_TRUE(source.isFinished());
    source.setLoopingEnabled(true);
    // Switching looping on after the end does not restart playback.
    EXPECT_TRUE(readFileFrames(source, 10).empty());
    EXPECT_TRUE(source.isFinished());
    // The rewind clears the finished state, and with looping now on, playback wraps from frame
    // 3999 back to 0 for the last ten frames.
    source.setPosition(0.0);
    EXPECT_EQ(readFileFrames(source, frames + 10), [&] {
        std::vector<long> looped = range(0, frames);
        const std::vector<long> more = range(0, 10);
        looped.insert(looped.end(), more.begin(), more.end());
        return looped;
    }());
}

TEST_F(AudioPlayerFileSourceTest, ASeekDeliversFromItsFrameWithNothingFromBefore) {
    AudioPlayerFileSource source(ramp(2, 20000, 1024), Codec::Wav);
    EXPECT_EQ(readFileFrames(source, 100), range(0, 100));
    // 100 frames at 1024 Hz is 100/1024 s.
    EXPECT_EQ(source.getPosition(), at(100, 1024));

    source.setPosition(at(5000, 1024));
    EXPECT_EQ(readFileFrames(source, 3000), range(5000, 8000));
    source.setPosition(at(300, 1024));
    EXPECT_EQ(readFileFrames(source, 10), range(300, 310));

    source.setEndPosition(at(200, 1024));  // before the position: it moves to the new end
    // The position has moved to the new end at frame 200, so nothing is left to deliver.
    EXPECT_TRUE(readFileFrames(source, 10).empty());
    EXPECT_TRUE(source.isFinished());
    source.setPosition(at(900, 1024));  // past the end: still finished
    EXPECT_TRUE(readFileFrames(source, 10).empty());
    EXPECT_TRUE(source.isFinished());

    source.setPosition(at(150, 1024));
    EXPECT_FALSE(source.isFinished());
    // Frame 150 lies inside [0, 200), which clears the finished flag; of the 1000 frames asked
    // for, only the 50 up to the end arrive.
    EXPECT_EQ(readFileFrames(source, 1000), range(150, 200));
    EXPECT_TRUE(source.isFinished());
}

// A rewind posted after the reader reached the end of the file is taken before anything else,
// so the stream plays again from there every time.
TEST_F(AudioPlayerFileSourceTest, RewindingAfterTheEndPlaysAgainEveryTime) {
    constexpr unsigned int frames = 3000;
    AudioPlayerFileSource source(ramp(1, frames, 8000), Codec::Wav);
    EXPECT_EQ(readFileFrames(source, frames + 1).size(), frames);
    // Each round seeks back to 40 - round frames before the end: round 0 starts at frame 2960,
    // round 29 at 2989. Reading `frames` asks for more than remains, so every round ends finished,
    // which the next round asserts first.
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(source.isFinished());
        source.setPosition(at(frames - 40 + round, 8000));
        ASSERT_FALSE(source.isFinished());
        // Blocks of 7 frames rarely line up with the frames remaining, so the last block of each
        // round is partial.
        ASSERT_EQ(readFileFrames(source, frames, 7), range(frames - 40 + round, frames)) << "round " << round;
    }
}

TEST_F(AudioPlayerFileSourceTest, MovingTheStartRestartsTheReaderThere) {
    AudioPlayerFileSource source(ramp(1, 20000, 1024), Codec::Wav);
    source.setStartPosition(at(12000, 1024));  // past the reader: it seeks there at once
    EXPECT_EQ(source.getStartPosition(), at(12000, 1024));
    EXPECT_EQ(readFileFrames(source, 5), range(12000, 12005));

    // A negative start is clamped to 0.
    source.setStartPosition(-1.0);
    EXPECT_EQ(source.getStartPosition(), 0.0);
    source.setEndPosition(at(15000, 1024));
    source.setStartPosition(at(19000, 1024));  // past the end: start = end
    EXPECT_EQ(source.getStartPosition(), at(15000, 1024));
    // An end past the file is clamped to its duration.
    source.setEndPosition(1e9);
    EXPECT_EQ(source.getEndPosition(), source.getDuration());
}

TEST_F(AudioPlayerFileSourceTest, RefusesWhatItCannotStream) {
    const std::string sixChannels = ramp(6, 100, 8000);
    const std::string stereo = ramp(2, 100, 8000);
    const struct {
        std::string path;
        Codec codec;
        const char* error;
    } rows[] = {
        {stereo, Codec::Mp3, "Only Wav file is allowed!"},
        {directory.file("missing.wav"), Codec::Wav, "Path not readable"},
        {sixChannels, Codec::Wav, "Could not load audio"},
    };
    // Each row must throw std::runtime_error with exactly its message. A constructor that returns
    // normally counts as a failure, and any other exception type escapes and fails the test. The
    // Mp3 row uses a valid stereo WAV file, so it is refused for the codec named alone.
    for (const auto& row : rows) {
        try {
            AudioPlayerFileSource source(row.path, row.codec);
            ADD_FAILURE() << "streams " << row.path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.error);
        }
    }
}

} // namespace
} // namespace tessaron
