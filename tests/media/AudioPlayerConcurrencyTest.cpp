#include "tessaron/media/AudioPlayer.h"
#include "tessaron/media/sources/AudioPlayerFileSource.h"
#include "tessaron/media/sources/AudioPlayerMemorySource.h"

#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using test::TemporaryDirectory;

// An audio thread runs blocks without pause while the control thread loads, seeks and runs the
// transport; the file source's reader thread refills alongside. Every block must hold only silence
// or frames of the file (no torn or freed memory), and nothing may hang.
TEST(AudioPlayerConcurrency, ControlCallsDuringPlaybackNeverTearTheAudio) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    constexpr unsigned int frames = 3 * 8000;
    test::writeRampWav(path, 1, frames, 8000);
    std::vector<float> buffer = test::rampSamples(1, 4000);

    AudioPlayer player;
    ASSERT_TRUE(player.stream(path, Codec::Wav));
    player.play();
    std::atomic<bool> done{false};
    std::atomic<int> badSamples{0};
    std::thread audio([&] {
        std::vector<float> block(2 * 256);
        unsigned int rates[] = {8000, 11025, 48000};
        for (unsigned int i = 0; !done.load(); ++i) {
            player.process(block.data(), 256, 2, rates[(i / 50) % 3]);
            for (float sample : block) {
                // Resampled ramps lie between frames; anything outside the file is torn.
                if (!(sample >= 0.0f && sample < static_cast<float>(frames))) {
                    badSamples.fetch_add(1);
                }
            }
        }
    });

    for (int round = 0; round < 150; ++round) {
        switch (round % 6) {
        case 0:
            player.setPosition(std::fmod(round * 0.37, 3.0));
            break;
        case 1:
            player.stop();
            player.play();
            break;
        case 2:
            player.setLoopingEnabled(round % 4 == 0);
            player.setEndPosition(2.5);
            player.setStartPosition(0.25);
            break;
        case 3:
            player.load(AudioBuffer<float>(1, 4000, 8000, buffer.data()), round % 12 == 3);
            break;
        case 4:
            player.stream(path, Codec::Wav);
            player.play();
            break;
        case 5:
            player.load(path, Codec::Wav);
            player.play();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(badSamples.load(), 0);
}

// Seeks posted while the reader refills and the audio thread reads: after each one settles, the
// stream continues from exactly the frame asked for.
TEST(AudioPlayerConcurrency, FileSourceSeeksRaceTheReaderAndTheConsumer) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    constexpr unsigned int frames = 4 * 8000;
    test::writeRampWav(path, 2, frames, 8000);
    AudioPlayerFileSource source(path, Codec::Wav);
    source.setLoopingEnabled(true);

    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int round = 0; round < 200; ++round) {
            source.setPosition((round * 1237 % frames) / 8000.0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done.store(true);
    });
    std::vector<float> block(2 * 64);
    int torn = 0;
    while (!done.load()) {
        const unsigned int got = source.read(block.data(), 64);
        for (long frame : test::rampFrames(block.data(), 2, got)) {
            torn += frame < 0 ? 1 : 0;
        }
    }
    control.join();
    EXPECT_EQ(torn, 0);

    source.setPosition(1000 / 8000.0);
    std::vector<float> one(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source.read(one.data(), 1) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(one[0], 1000.0f);
}

} // namespace
} // namespace tessaron
