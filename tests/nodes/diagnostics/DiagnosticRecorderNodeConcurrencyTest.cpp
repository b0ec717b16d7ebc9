#include "tessaron/core/FileSystem.h"
#include "tessaron/media/Codec.h"
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"

#include "support/ChildProcess.h"
#include "support/DiagnosticRecorderGraph.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/Pcm16Signal.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const diagnosticRecorderNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;

// The file holds the last `frames` of the given frame numbers, in both channels.
void expectFileHolds(const std::string& path, const std::vector<std::uint64_t>& numbers, std::size_t frames) {
    SCOPED_TRACE(path);
    const test::Pcm16File file = test::readPcm16File(path);
    ASSERT_EQ(file.channels, 2u);
    ASSERT_GE(numbers.size(), frames);
    ASSERT_EQ(file.frames(), frames);
    const std::size_t first = numbers.size() - frames;
    for (std::size_t f = 0; f < frames; ++f) {
        ASSERT_EQ(file.samples[2 * f], test::pcm16SignalValue(0, numbers[first + f])) << f;
        ASSERT_EQ(file.samples[2 * f + 1], test::pcm16SignalValue(1, numbers[first + f])) << f;
    }
}

// in -> recorder -> tap "mic" -> out at 16000 Hz, a tap of 1 s, a save on another thread.
TEST(DiagnosticRecorderNodeConcurrency, ASaveDuringBlocksPausesTheTapsWhileTheAudioPassesUnchanged) {
    constexpr unsigned int frames = 160;
    test::TemporaryDirectory directory;
    test::DiagnosticRecorderGraph rig(1, "mic");
    // The numbers of the frames the tap kept: every block after which the recorder is not paused
    // (the tap runs after the recorder in each block).
    std::vector<std::uint64_t> kept;
    const auto runBlock = [&] {
        const std::uint64_t first = rig.nextFrame;
        ASSERT_TRUE(rig.runBlock(2, frames, 16000));
        if (!rig.recorder.isPaused()) {
            for (std::uint64_t f = first; f < rig.nextFrame; ++f) {
                kept.push_back(f);
            }
        }
    };
    for (int block = 0; block < 150; ++block) {
        runBlock();
    }

    std::future<bool> saved = std::async(std::launch::async, [&] {
        return rig.recorder.save(directory.file("during"), Codec::Wav, true);
    });
    ASSERT_TRUE(test::waitUntil([&] { return rig.recorder.isSaving(); }));
    EXPECT_FALSE(rig.recorder.save(directory.file("refused"), Codec::Wav, true));  // one save at a time
    std::vector<std::uint64_t> keptBeforePause;
    while (saved.wait_for(0s) != std::future_status::ready) {
        runBlock();
        if (rig.recorder.isPaused() && keptBeforePause.empty()) {
            keptBeforePause = kept;
        }
        std::this_thread::sleep_for(100us);  // blocks at a modest pace, as a device would
    }
    EXPECT_TRUE(saved.get());
    ASSERT_FALSE(keptBeforePause.empty());

    for (int block = 0; block < 20; ++block) {
        runBlock();
    }
    EXPECT_FALSE(rig.recorder.isPaused());
    ASSERT_TRUE(rig.recorder.save(directory.file("after"), Codec::Wav, false));

    expectFileHolds(directory.file("during_mic.wav"), keptBeforePause, 16000);
    // The file after the save spans the paused blocks, which it must not hold.
    ASSERT_GT(kept.back() - kept[kept.size() - 16000], 16000u - 1);
    expectFileHolds(directory.file("after_mic.wav"), kept, 16000);
    EXPECT_FALSE(FileSystem::exists(directory.file("refused_mic.wav")));
}

} // namespace
} // namespace tessaron
