/*
 * Tests AudioPlayerMemorySource, which plays audio held wholly in memory and can be built from
 * encoded bytes, a file path or an AudioBuffer. Ramp sources are made by encoding ramp samples at
 * 1024 Hz, so every position is an exact frame time. readFrames reads one block into a
 * sentinel-filled array, checks that nothing was written past the count answered, and converts the
 * samples to frame numbers. idealStream models looping playback as the reference for
 * block-by-block reads. Construction failures are checked for both the exception message and the
 * exact error messages logged.
 */
#include "tessaron/media/sources/AudioPlayerMemorySource.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/CapturingLogDestination.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::rampFrames;
using test::rampSamples;
using test::TemporaryDirectory;

// Frame f lies at f / 1024 s, exact in binary, so times convert to frames without rounding.
constexpr unsigned int rate = 1024;
// at(3) is 3/1024 s.
double at(unsigned int frame) { return static_cast<double>(frame) / rate; }

// Round trip through encodeWav and the source's WAV decoding, so each test starts from a decoded
// file of `frames` ramp frames.
AudioPlayerMemorySource rampSource(unsigned int channels, unsigned int frames) {
    return AudioPlayerMemorySource(encodeWav(rampSamples(channels, frames), rate, channels), Codec::Wav);
}

// Reads a block and answers the frame numbers delivered.
std::vector<long> readFrames(AudioPlayerSource& source, unsigned int frames) {
    const unsigned int channels = source.getNumberOfChannels();
    // Every sample starts as -7, a value the ramp never produces for frame numbers 0 and up.
    std::vector<float> out(std::size_t{frames} * channels, -7.0f);
    const unsigned int got = source.read(out.data(), frames);
    // Starts at the first sample after the frames answered, so any write there beyond the answered
    // count fails the check.
    for (std::size_t i = std::size_t{got} * channels; i < out.size(); ++i) {
        EXPECT_EQ(out[i], -7.0f) << "written past the frames answered";
    }
    return rampFrames(out.data(), channels, got);
}

// Answers the runtime_error message, or the marker "<no exception>" when the call returns, so a
// constructor that fails to throw shows up as a mismatch for its row; any other exception type
// propagates.
std::string runtimeErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST(AudioPlayerMemorySource, LoopingWrapFillsTheBlockAndContinuesAfterIt) {
    AudioPlayerMemorySource source = rampSource(1, 10);
    source.setLoopingEnabled(true);
    // A 10-frame file read in 4-frame blocks: the third block wraps after frame 9 to frames 0 and
    // 1 within the same block, and the fourth carries on from 2.
    const std::vector<std::vector<long>> expected = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 0, 1}, {2, 3, 4, 5}};
    for (const auto& block : expected) {
        EXPECT_EQ(readFrames(source, 4), block);
    }
    EXPECT_FALSE(source.isFinished());
}

// The stream a source should deliver from `first` on: the frames up to the end, then (looping)
// the loop region over and over.
std::vector<long> idealStream(long first, long start, long end, bool looping, std::size_t count) {
    std::vector<long> frames;
    // A first frame before the start jumps to the start.
    long frame = std::max(first, start);
    while (frames.size() < count) {
        // At the end it stops unless looping over a non-empty region; the start >= end check keeps
        // an empty loop from repeating forever. With start 39, end 40 and looping, 200 frames give
        // frame 39 two hundred times.
        if (frame >= end) {
            if (!looping || start >= end) {
                break;
            }
            frame = start;
        }
        frames.push_back(frame++);
    }
    return frames;
}

// Each row reads `blocks` blocks of `block` frames and compares the result with idealStream from
// frame 0; for example, the 3-frame loop gives 5, 6, 7 repeated 512 times over 1536 frames.
TEST(AudioPlayerMemorySource, LoopRegionsOfAnyLengthRepeatWithoutReadingPastTheEnd) {
    const struct {
        const char* name;
        unsigned int channels;
        unsigned int frames;
        unsigned int start;
        unsigned int end;
        bool looping;
        unsigned int block;
        unsigned int blocks;
    } rows[] = {
        {"start at frame 2", 1, 10, 2, 10, true, 4, 5},
        {"3-frame loop in 512-frame blocks", 2, 40, 5, 8, true, 512, 3},
        {"1-frame loop", 1, 40, 39, 40, true, 100, 2},
        {"end set to the start at frame 15, looping", 2, 40, 15, 15, true, 64, 2},
        {"end set to the start at frame 15", 2, 40, 15, 15, false, 64, 2},
        {"ends exactly at a block boundary", 2, 8, 0, 8, false, 4, 3},
        {"ends inside a block", 1, 10, 0, 10, false, 4, 4},
        {"shortened end", 1, 50, 10, 20, false, 7, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AudioPlayerMemorySource source = rampSource(row.channels, row.frames);
        source.setLoopingEnabled(row.looping);
        source.setEndPosition(at(row.end));
        source.setStartPosition(at(row.start));
        // Confirms that setting the start afterwards did not move the end, so the comparison tests
        // the region the row names.
        ASSERT_EQ(source.getEndPosition(), at(row.end)) << "premise";

        std::vector<long> delivered;
        for (unsigned int b = 0; b < row.blocks; ++b) {
            const std::vector<long> block = readFrames(source, row.block);
            delivered.insert(delivered.end(), block.begin(), block.end());
        }
        EXPECT_EQ(delivered, idealStream(0, row.start, row.end, row.looping, std::size_t{row.block} * row.blocks));
        // A source runs out when looping is off or the region is empty (start == end).
        const bool runsOut = !row.looping || row.start == row.end;
        EXPECT_EQ(source.isFinished(), runsOut);
        if (runsOut) {
            // After running out, every later read is empty.
            EXPECT_TRUE(readFrames(source, row.block).empty());
        }
    }
}

TEST(AudioPlayerMemorySource, ReadingExactlyToTheEndFinishesAndTheNextReadIsEmpty) {
    AudioPlayerMemorySource source = rampSource(2, 8);
    EXPECT_EQ(readFrames(source, 4).size(), 4u);
    EXPECT_FALSE(source.isFinished());
    // The read that delivers the last frame already sets finished, without an empty read first.
    EXPECT_EQ(readFrames(source, 4), (std::vector<long>{4, 5, 6, 7}));
    EXPECT_TRUE(source.isFinished());
    EXPECT_TRUE(readFrames(source, 4).empty());
}

TEST(AudioPlayerMemorySource, PositionsLandOnWholeFramesAndMoveWithTheirBounds) {
    AudioPlayerMemorySource source = rampSource(2, 100);
    EXPECT_DOUBLE_EQ(source.getDuration(), 100.0 / rate);

    source.setPosition(at(3) + 0.4 / rate);  // inside frame 3: channel 0 stays channel 0
    // A time inside frame 3 lands on frame 3's start, so the next read begins at frame 3.
    EXPECT_EQ(source.getPosition(), at(3));
    EXPECT_EQ(readFrames(source, 2), (std::vector<long>{3, 4}));

    source.setPosition(at(60));
    source.setEndPosition(at(40));  // before the position: it moves to the new end
    EXPECT_EQ(source.getPosition(), at(40));
    // Position equals end, so the read is empty and sets finished.
    EXPECT_TRUE(readFrames(source, 4).empty());
    EXPECT_TRUE(source.isFinished());

    source.setPosition(at(90));  // past the end: the flags stay
    // The position stays at frame 40 and is not moved to the end.
    EXPECT_EQ(source.getPosition(), at(40));
    EXPECT_TRUE(source.isFinished());
    // A position inside the region clears finished.
    source.setPosition(0.0);
    EXPECT_FALSE(source.isFinished());

    source.setStartPosition(at(20));  // after the position: it moves to the start
    EXPECT_EQ(source.getPosition(), at(20));
    source.setPosition(at(25));
    source.setEndPosition(at(10));  // before the start: end = start, the later position follows
    EXPECT_EQ(source.getEndPosition(), at(20));
    // The end is clamped up to the start at frame 20, and the position at frame 25 is pulled back
    // to it, so start, end and position all sit at frame 20.
    EXPECT_EQ(source.getPosition(), at(20));
    EXPECT_TRUE(readFrames(source, 4).empty());

    source.setEndPosition(1000.0);  // past the duration: the whole file
    EXPECT_EQ(source.getEndPosition(), source.getDuration());
    source.setStartPosition(-1.0);
    EXPECT_EQ(source.getStartPosition(), 0.0);
    source.setEndPosition(at(30));
    source.setStartPosition(at(50));  // past the end: start = end
    // With start clamped to the end at frame 30, the region is empty.
    EXPECT_EQ(source.getStartPosition(), at(30));
}

// The sample at index 1 is changed after both sources are built: the copying source still delivers
// 1, the borrowing source delivers 10. The borrowing source reads the caller's array at play time,
// so that array must outlive it.
TEST(AudioPlayerMemorySource, BuffersPlayCopiedOrInPlace) {
    std::vector<float> samples = {0.0f, 1.0f, 2.0f, 3.0f};
    // One channel, four frames, 8000 Hz, over `samples`.
    const AudioBuffer<float> buffer(1, 4, 8000, samples.data());
    AudioPlayerMemorySource copied(buffer, true);
    AudioPlayerMemorySource borrowed(buffer, false);
    samples[1] = 10.0f;
    EXPECT_EQ(copied.getSampleRate(), 8000u);
    EXPECT_EQ(copied.getNumberOfFrames(), 4u);
    EXPECT_EQ(readFrames(copied, 4), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(readFrames(borrowed, 4), (std::vector<long>{0, 10, 2, 3}));
}

TEST(AudioPlayerMemorySource, RefusesWhatItCannotPlay) {
    TemporaryDirectory directory;
    const std::string sixChannels = directory.file("six.wav");
    test::writeRampWav(sixChannels, 6, 10, 8000);
    const std::string missing = directory.file("missing.wav");
    std::vector<float> stereo(4, 0.0f);
    const AudioBuffer<float> stereoBuffer(2, 2, 8000, stereo.data());
    // A buffer whose sample rate is 0.
    const AudioBuffer<float> rateless(1, 4, 0, stereo.data());
    // An empty byte array, which cannot hold a WAV header.
    const std::vector<std::uint8_t> noBytes;

    const struct {
        const char* name;
        std::function<void()> make;
        std::string error;
        std::vector<std::string> log;
    } rows[] = {
        {"apple path", [&] { AudioPlayerMemorySource(sixChannels, Codec::Apple); }, "Apple decoder is not available", {}},
        {"unreadable path", [&] { AudioPlayerMemorySource(missing, Codec::Wav); }, "Path not readable",
         {"[AudioPlayerMemorySource] Cannot read file at path: " + missing}},
        {"six channels", [&] { AudioPlayerMemorySource(sixChannels, Codec::Wav); }, "Could not load audio",
         {"[AudioPlayer] The audio has 6 channels; the player plays at most 2."}},
        {"ogg", [&] { AudioPlayerMemorySource(noBytes, Codec::Ogg); }, "Could not load audio", {"Ogg codec not supported"}},
        {"mp3", [&] { AudioPlayerMemorySource(noBytes, Codec::Mp3); }, "Could not load audio", {"Mp3 codec not supported"}},
        {"apple bytes", [&] { AudioPlayerMemorySource(noBytes, Codec::Apple); }, "Could not load audio",
         {"Unsupported recording format."}},
        {"not wav", [&] { AudioPlayerMemorySource(noBytes, Codec::Wav); }, "Could not load audio",
         {"Could not create Wav reader for audio data", "[WavDecoder] Too short for a WAV file."}},
        {"stereo buffer", [&] { AudioPlayerMemorySource(stereoBuffer, true); }, "Could not load audio", {}},
        {"buffer of rate 0", [&] { AudioPlayerMemorySource(rateless, true); }, "Could not load audio", {}},
    };
    // Each row gets a fresh Error-level capture. The Apple path and both buffer rows throw without
    // logging anything, while the byte-array rows log a codec-specific message first.
    for (const auto& row : rows) {
        CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(runtimeErrorOf(row.make), row.error) << row.name;
        EXPECT_EQ(log.messages(), row.log) << row.name;
    }
}

} // namespace
} // namespace tessaron
