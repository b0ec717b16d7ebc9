#include "tessaron/nodes/transport/TimelineNode.h"

#include "tessaron/audio/AudioBusFormatVector.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <thread>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const timelineNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// One thread seeks, another starts and pauses, first while blocks run: every block starts on a
// whole number of blocks from a seek target (no request arrives torn). Then again with no block
// between them: the last seek and the last command are both applied, whichever came last.
TEST(TimelineNodeConcurrency, SeeksAndCommandsFromTwoThreadsAreKeptBesideEachOther) {
    constexpr unsigned int frames = 480;
    TimelineNode timeline(TSAnyMap{{"numberOfOutputs", TSAny(1u)}});
    AudioBusFormatVector formats(1);
    formats.getBusFormat(0) = AudioBusFormat(48000, 2, frames);
    ASSERT_TRUE(timeline.setBusFormats(formats));
    test::BusBlocks outputs({2}, frames);

    constexpr int requests = 20000;
    std::atomic<int> running{2};
    std::latch blocksStopped(1);
    const auto poster = [&](auto post) {
        return std::thread([&, post] {
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < requests; ++i) {
                    post(i);
                }
                if (round == 0) {
                    running.fetch_sub(1);
                    blocksStopped.wait();
                }
            }
        });
    };
    // Seek targets at frames 12000 and 24000, whole blocks; each thread ends on 0.5 s or "start".
    std::thread seeker = poster([&timeline](int i) { timeline.setPosition(i % 2 == 0 ? 0.25f : 0.5f); });
    std::thread commander =
        poster([&timeline](int i) { static_cast<void>(timeline.callAction(i % 2 == 0 ? "pause" : "start", {})); });
    bool whole = true;
    while (running.load() != 0) {
        // No assertion may leave here with the threads running.
        whole = timeline.produce(outputs.list()) && whole &&
                std::fmod(outputs[0].samples[0].front(), static_cast<float>(frames)) == 0.0f;
    }
    EXPECT_TRUE(whole);
    blocksStopped.count_down();
    seeker.join();
    commander.join();

    ASSERT_TRUE(timeline.produce(outputs.list()));
    EXPECT_EQ(outputs[0].samples[0].front(), 24000.0f);
    EXPECT_EQ(outputs[0].samples[0].back(), 24479.0f);
}

} // namespace
} // namespace tessaron
