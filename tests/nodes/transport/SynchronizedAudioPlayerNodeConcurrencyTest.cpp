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
#include <vector>

namespace tessaron {

// Puts a call inside the converter's hand-overs.
struct SynchronizedAudioPlayerNodeProbe {
    static void onHandOver(SynchronizedAudioPlayerNode& node, void (*probe)(SynchronizedAudioPlayerNode&)) {
        node.handOverProbe = probe;
    }
};

namespace {

[[maybe_unused]] const auto* const synchronizedAudioPlayerNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// A player fed position 24000 on every frame of its blocks, and a one-second mono ramp at 44100 Hz
// for it.
struct RampPlayer {
    static constexpr unsigned int frames = 256;
    RampPlayer() {
        test::writeRampWav(at44100, 1, 44100, 44100);
        test::writePositionSignal(inputs[0], 24000);
    }
    test::TemporaryDirectory directory;
    const std::string at44100 = directory.file("44100.wav");
    SynchronizedAudioPlayerNode node;
    test::BusBlocks inputs{{2}, frames};
    test::BusBlocks outputs{{2}, frames};
};

// At 48000 Hz the 44100 Hz ramp climbs by 44100 / 48000 per frame, and position 24000 is its frame
// 22050. Each conversion back and forth may shift the ramp by a frame or so.
void expectThe44100RampAt48000(const std::vector<float>& played) {
    EXPECT_NEAR(played[200] - played[100], 100.0f * 44100.0f / 48000.0f, 0.5f);
    EXPECT_NEAR(played[0], 22050.0f, 16.0f);
}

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

// The audio thread renegotiates between two rates while the control thread loads files at both:
// conversions run on the node's converter, and once the rate stays put the file plays at it.
TEST(SynchronizedAudioPlayerNodeConcurrency, RenegotiationsWhileLoadingSettleAtTheLastRate) {
    RampPlayer player;
    auto& [directory, at44100, node, inputs, outputs] = player;
    constexpr unsigned int frames = RampPlayer::frames;
    const std::string at48000 = directory.file("48000.wav");
    test::writeRampWav(at48000, 1, 48000, 48000);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        for (unsigned int block = 0; !done.load(); ++block) {
            if (block % 8 == 0) {
                AudioBusFormat input(block % 16 == 0 ? 44100 : 48000, 2, frames);
                AudioBusFormat output;
                node.setBusFormat(input, output);
            }
            node.process(inputs.list(), outputs.list());
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 21; ++round) {
        node.load(round % 2 == 0 ? at44100 : at48000, Codec::Wav);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    while (blocks.load() < 200) {
        std::this_thread::yield();
    }
    done.store(true);
    audio.join();

    // The 44100 Hz file was loaded last, and may have gone through several conversions.
    AudioBusFormat input(48000, 2, frames);
    AudioBusFormat output;
    ASSERT_TRUE(node.setBusFormat(input, output));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        outputs.fillConstant(-7.0f);
        ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
    } while (outputs[0].isSilent() && std::chrono::steady_clock::now() < deadline);
    expectThe44100RampAt48000(outputs[0].samples[0]);
}

// A renegotiation that arrives while the converter hands over its conversion to the previous rate
// is not lost: the file ends at the newer rate, not at the one it was converted to.
TEST(SynchronizedAudioPlayerNodeConcurrency, ARenegotiationDuringAHandOverIsNotLost) {
    RampPlayer player;
    auto& [directory, at44100, node, inputs, outputs] = player;
    constexpr unsigned int frames = RampPlayer::frames;
    static std::atomic<int> handOvers{0};
    SynchronizedAudioPlayerNodeProbe::onHandOver(node, [](SynchronizedAudioPlayerNode& inside) {
        if (handOvers.fetch_add(1) == 0) {
            AudioBusFormat input(48000, 2, frames);
            AudioBusFormat output;
            EXPECT_TRUE(inside.setBusFormat(input, output));
        }
    });
    node.load(at44100, Codec::Wav);
    AudioBusFormat input(32000, 2, frames);
    AudioBusFormat output;
    ASSERT_TRUE(node.setBusFormat(input, output));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        outputs.fillConstant(-7.0f);
        ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
    } while (outputs[0].isSilent() && std::chrono::steady_clock::now() < deadline);
    ASSERT_GE(handOvers.load(), 1);  // the renegotiation did come inside a hand-over
    expectThe44100RampAt48000(outputs[0].samples[0]);
}

// A conversion that a real-time negotiation left pending, to another rate, does not undo the file
// that a negotiation out of real time then converted itself. The pause between the two sweeps
// across the converter's work on the pending rate.
TEST(SynchronizedAudioPlayerNodeConcurrency, ANegotiationOutOfRealTimeOutlastsAPendingConversion) {
    RampPlayer player;
    auto& [directory, at44100, node, inputs, outputs] = player;
    constexpr unsigned int frames = RampPlayer::frames;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        node.setIsRealtime(true);
        node.load(at44100, Codec::Wav);
        AudioBusFormat realtimeInput(32000, 2, frames);
        AudioBusFormat realtimeOutput;
        ASSERT_TRUE(node.setBusFormat(realtimeInput, realtimeOutput));
        std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        node.setIsRealtime(false);
        AudioBusFormat input(48000, 2, frames);
        AudioBusFormat output;
        ASSERT_TRUE(node.setBusFormat(input, output));
        // At once, and once the converter has had time for the pending rate.
        for (const bool later : {false, true}) {
            SCOPED_TRACE(later ? "later" : "at once");
            if (later) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            outputs.fillConstant(-7.0f);
            ASSERT_TRUE(node.process(inputs.list(), outputs.list()));
            expectThe44100RampAt48000(outputs[0].samples[0]);
            if (HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
} // namespace tessaron
