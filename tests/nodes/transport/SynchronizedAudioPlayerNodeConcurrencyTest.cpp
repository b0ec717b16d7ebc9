#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const synchronizedAudioPlayerNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// An audio thread runs blocks without pause while the control thread loads file after file and
// changes the values. Every block must come whole from one file (channel 1 is +f for the mono
// file, -f for the stereo one) or be silent during a hand-over; nothing is torn, freed under the
// reader or waited for.
TEST(SynchronizedAudioPlayerNodeConcurrency, LoadsWhileBlocksRunNeverTearTheOutput) {
    test::TemporaryDirectory directory;
    const std::string mono = directory.file("mono.wav");
    const std::string stereo = directory.file("stereo.wav");
    test::writeRampWav(mono, 1, 4000, 48000);
    test::writeRampWav(stereo, 2, 4000, 48000);

    constexpr unsigned int frames = 256;
    SynchronizedAudioPlayerNode node;
    AudioBusFormat input(48000, 2, frames);
    AudioBusFormat output;
    ASSERT_TRUE(node.setBusFormat(input, output));
    node.load(mono, Codec::Wav);

    std::atomic<bool> done{false};
    std::atomic<int> tornBlocks{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        test::BusBlocks inputs({2}, frames);
        test::BusBlocks outputs({2}, frames);
        test::writePositionSignal(inputs[0], 100);
        while (!done.load()) {
            node.process(inputs.list(), outputs.list());
            const auto& channel = outputs[0].samples[1];
            const float sign = channel[0] > 0.0f ? 1.0f : -1.0f;
            const bool silent = outputs[0].isSilent();
            for (unsigned int i = 0; i < frames && !silent; ++i) {
                if (channel[i] != sign * static_cast<float>(100 + i)) {
                    tornBlocks.fetch_add(1);
                    break;
                }
            }
            blocks.fetch_add(1);
        }
    });

    for (int round = 0; round < 40; ++round) {
        node.load(round % 2 == 0 ? stereo : mono, Codec::Wav);
        node.setValue("repeat", TSAny(round % 3 == 0));
        node.setValue("offset", TSAny(0.0));
        static_cast<void>(node.getValue("duration"));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    while (blocks.load() < 100) {
        std::this_thread::yield();
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(tornBlocks.load(), 0);
}

} // namespace
} // namespace tessaron
