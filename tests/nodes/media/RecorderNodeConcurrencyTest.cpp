#include "tessaron/nodes/media/RecorderNode.h"

#include "tessaron/audio/AudioBusFormat.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/RecordedSignal.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const recorderNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// An audio thread feeds the signal without pause while the control thread starts and stops
// recordings, switching the writer mode between them. Every recording must be one unbroken run of
// the signal: a frame left over from the previous recording, or one appended while stop closes the
// spool, breaks the run (and under ThreadSanitizer, touching the spool or the ring from two threads
// at once is reported).
TEST(RecorderNodeConcurrency, RecordingsStartedAndStoppedUnderARunningStreamNeverMix) {
    constexpr unsigned int channels = 2;
    constexpr unsigned int frames = 480;
    test::TemporaryDirectory directory;
    RecorderNode recorder(0, channels);
    AudioBusFormat format(48000, channels, frames);
    ASSERT_TRUE(recorder.setBusFormat(format));

    std::atomic<bool> running{true};
    std::thread audio([&] {
        test::PlanarBlock block(channels, frames);
        AudioBus bus(&block.buffer);
        for (std::uint64_t first = 0; running.load(); first += frames) {
            test::fillRecordedSignal(block, first);
            recorder.consume(bus);
            // About twice real time: the ring (3 s) cannot fill during one short recording.
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
        }
    });

    const std::string path = directory.file("take.wav");
    unsigned int saved = 0;
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(recorder.setIsRealtime(round % 2 == 0));
        recorder.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round % 5));
        if (!recorder.stop(path, Codec::Wav)) {
            continue;  // no block arrived in time
        }
        ++saved;
        std::uint32_t rate = 0;
        std::uint32_t fileChannels = 0;
        const std::vector<long> recorded =
            test::recordedSignalFrames(test::decodeWavFile(path, rate, fileChannels), channels);
        ASSERT_FALSE(recorded.empty());
        ASSERT_EQ(recorded.size() % frames, 0u) << "round " << round << ": blocks are recorded whole";
        for (std::size_t i = 1; i < recorded.size(); ++i) {
            ASSERT_EQ(recorded[i], (recorded[i - 1] + 1) % static_cast<long>(test::recordedSignalPeriod))
                << "round " << round << ", frame " << i;
        }
    }
    running.store(false);
    audio.join();
    EXPECT_GT(saved, 20u);
}

} // namespace
} // namespace tessaron
