/*
 * Tests AudioIO's JACK backend against a running server. A Counter callback records, in atomics,
 * what each block delivered and writes 0.1 into every output channel it gets. The tests open
 * streams, wait for enough blocks, close them, and then check the recorded shape. The first test
 * opens an output-only stream twice on the same AudioIO and asks for four channels from a
 * two-output device. The second starts a jack_metro client and opens its single port as input.
 */
#include "tessaron/engine/AudioIO.h"

#include "support/ChildProcess.h"
#include "support/ServerDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>

// Runs against the JACK server that the test script starts (dummy backend, 48 kHz, 256-frame
// periods, device "system" with 2 inputs and 2 outputs).
namespace tessaron {
namespace {

// Every field is atomic because the callback writes them on the server's audio thread while the
// test thread polls and reads them.
struct Counter {
    std::atomic<unsigned int> blocks{0};
    std::atomic<unsigned int> inputChannels{0};
    std::atomic<unsigned int> outputChannels{0};
    std::atomic<unsigned int> frames{0};
    std::atomic<unsigned int> sampleRate{0};
    std::atomic<bool> paddingSilent{true};
    std::atomic<float> inputPeak{0.0f};

    static void callback(float** in, unsigned int nIn, float** out, unsigned int nOut, unsigned int frames,
                         unsigned int rate, void* user) {
        auto& self = *static_cast<Counter*>(user);
        self.inputChannels = nIn;
        self.outputChannels = nOut;
        self.frames = frames;
        self.sampleRate = rate;
        // Starting from the stored value makes inputPeak the maximum over every block since
        // construction, not just the last one; nothing resets it.
        float peak = self.inputPeak.load();
        for (unsigned int c = 0; c < nIn; ++c) {
            for (unsigned int f = 0; f < frames; ++f) {
                peak = std::max(peak, std::fabs(in[c][f]));
            }
        }
        self.inputPeak = peak;
        for (unsigned int c = 0; c < nOut; ++c) {
            for (unsigned int f = 0; f < frames; ++f) {
                // Channels 2 and up have no device output behind them, and this callback fills
                // every channel with 0.1, so a nonzero value here at the start of a block means
                // the padding was not zeroed again.
                if (c >= 2 && out[c][f] != 0.0f) {
                    self.paddingSilent = false;
                }
                out[c][f] = 0.1f;
            }
        }
        // Counted last, and all stores are sequentially consistent, so a test that sees the new
        // count also sees the fields written for that block.
        ++self.blocks;
    }
};

std::optional<SystemAudioDevice> findDevice(AudioIO& io, const std::string& name) {
    return test::findDevice(io.getAudioDevices().value(), name);
}

TEST(AudioIOAudioServer, AStreamOnTheServerOpensPadsClosesAndOpensAgain) {
    Counter counter;
    AudioIO io(AudioAPI::Jack, {}, &Counter::callback, &counter);
    ASSERT_EQ(io.getAudioAPI(), AudioAPI::Jack);
    const std::optional<SystemAudioDevice> system = findDevice(io, "system");
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->inputChannels, 2u);
    EXPECT_EQ(system->outputChannels, 2u);
    EXPECT_EQ(system->sampleRates, std::vector<unsigned int>{48000});
    EXPECT_EQ(io.getCurrentOutputDevice()->id, system->id);

    StreamParameters parameters;
    parameters.numberOfOutputChannels = 4;
    for (int round = 0; round < 2; ++round) {
        // Only the block count is reset between rounds; paddingSilent must stay true across both
        // opens of the same AudioIO.
        counter.blocks = 0;
        ASSERT_EQ(io.openStream(false, true, parameters), AudioNoError);
        ASSERT_TRUE(test::waitUntil([&] { return counter.blocks > 20; }));
        io.closeStream();
        EXPECT_FALSE(io.isStreamOpen());
        EXPECT_EQ(counter.outputChannels, 4u);
        EXPECT_EQ(counter.inputChannels, 0u);
        EXPECT_EQ(counter.sampleRate, 48000u);
        EXPECT_EQ(counter.frames, 256u);
        EXPECT_TRUE(counter.paddingSilent);
        // Once closed, no block runs.
        const unsigned int blocks = counter.blocks;
        // At 48 kHz a 256-frame period lasts about 5.3 ms, so 30 ms covers five or six periods in
        // which a block that still ran would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(counter.blocks, blocks);
    }
    // The stream is already closed here, so this checks that closing a closed stream is accepted.
    io.closeStream();
}

TEST(AudioIOAudioServer, AnInputStreamHearsTheMetronome) {
    test::ChildProcess metronome({"jack_metro", "-b", "240", "-n", "tessaron_metro"});
    ASSERT_TRUE(metronome.isRunning());
    Counter counter;
    AudioIO io(AudioAPI::Jack, {}, &Counter::callback, &counter);
    std::optional<SystemAudioDevice> metro;
    // The metronome's port appears only once its client has registered, so the listing is retried;
    // the assignment inside the lambda keeps the device that was found.
    ASSERT_TRUE(test::waitUntil([&] { return (metro = findDevice(io, "tessaron_metro")).has_value(); }));
    EXPECT_EQ(metro->inputChannels, 1u);
    EXPECT_EQ(metro->outputChannels, 0u);

    StreamParameters parameters;
    parameters.selectedInputDevice = *metro;
    ASSERT_EQ(io.openStream(true, false, parameters), AudioNoError);
    EXPECT_EQ(io.getCurrentInputDevice()->id, metro->id);
    // Only a nonzero metronome signal can push the peak above 0.1; silence would leave it at 0.
    EXPECT_TRUE(test::waitUntil([&] { return counter.inputPeak > 0.1f; }));
    EXPECT_EQ(counter.inputChannels, 1u);
    EXPECT_EQ(counter.outputChannels, 0u);
    io.closeStream();
}

} // namespace
} // namespace tessaron
