#include "tessaron/nodes/media/RecordingSpool.h"

#include "support/FileSizeLimit.h"
#include "support/RecordedSignal.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {
namespace {

constexpr unsigned int channels = 2;

// Appends frames of the recorded signal in turn and remembers those of every append the spool
// took, so that the recording can be held against them.
class SignalAppender {
public:
    explicit SignalAppender(RecordingSpool& spool) : spool(spool) {}

    void append(std::size_t frames) {
        std::vector<float> interleaved(frames * channels);
        for (std::size_t f = 0; f < frames; ++f) {
            for (unsigned int c = 0; c < channels; ++c) {
                interleaved[f * channels + c] = test::recordedSignal(c, nextFrame + f);
            }
        }
        if (spool.append(interleaved.data(), interleaved.size())) {
            for (std::size_t f = 0; f < frames; ++f) {
                taken.push_back(static_cast<long>((nextFrame + f) % test::recordedSignalPeriod));
            }
        } else {
            ++refused;
        }
        nextFrame += frames;
    }

    std::vector<long> taken;
    int refused = 0;

private:
    RecordingSpool& spool;
    std::uint64_t nextFrame = 0;
};

// Small appends gather in the spool's buffer, large ones go past it; a file-size limit makes the
// writes fail part way for a while, cutting a frame in two. The recording must be exactly the
// appends that answered true: no byte of a refused one may stay to shift the samples after it.
TEST(RecordingSpool, ARefusedAppendLeavesNothingBehindThatShiftsLaterSamples) {
    test::TemporaryDirectory directory;
    RecordingSpool spool(directory.file("spool"));
    spool.open();
    SignalAppender appender(spool);
    const std::size_t small = 480;
    const std::size_t large = 300000;  // 2.4 MB, more than the spool buffers

    appender.append(small);
    appender.append(large);
    ASSERT_EQ(appender.refused, 0);
    {
        const test::FileSizeLimit limit(spool.getSize() + 500001);
        for (int i = 0; i < 1200; ++i) {
            appender.append(small);
        }
        appender.append(large);
    }
    ASSERT_GT(appender.refused, 0) << "the limit never struck";
    for (int i = 0; i < 3; ++i) {
        appender.append(small);
    }
    appender.append(large);
    appender.append(small);

    EXPECT_EQ(spool.getSize(), appender.taken.size() * channels * sizeof(std::int16_t));
    ASSERT_TRUE(spool.writeWavFile(directory.file("out.wav"), 48000, channels).isSuccess());
    std::uint32_t rate = 0;
    std::uint32_t fileChannels = 0;
    const std::vector<float> samples = test::decodeWavFile(directory.file("out.wav"), rate, fileChannels);
    ASSERT_EQ(fileChannels, channels);
    const std::vector<long> frames = test::recordedSignalFrames(samples, channels);
    ASSERT_EQ(frames.size(), appender.taken.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i], appender.taken[i]) << "frame " << i << " of " << frames.size();
    }
}

} // namespace
} // namespace tessaron
