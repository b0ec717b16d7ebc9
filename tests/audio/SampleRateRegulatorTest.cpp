#include "tessaron/audio/SampleRateRegulator.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

struct Calls {
    std::vector<unsigned int> frames;
};

void recordAndHalve(float* samples, unsigned int numberOfFrames, void* userData) {
    static_cast<Calls*>(userData)->frames.push_back(numberOfFrames);
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        samples[f] *= 0.5f;
    }
}

// 16 kHz inside a 48 kHz stream of 480-frame blocks: about 160 frames per callback; false
// (block untouched) until a whole block has come back through both conversions, true after.
TEST(SampleRateRegulator, RunsTheCallbackAtItsOwnRateAndReturnsWholeBlocks) {
    Calls calls;
    calls.frames.reserve(200);
    SampleRateRegulator regulator(16000, recordAndHalve, &calls);
    std::vector<bool> results;
    std::vector<float> block(480);
    for (int i = 0; i < 100; ++i) {
        std::fill(block.begin(), block.end(), 0.8f);
        const bool processed = regulator.process(block.data(), 480, 48000);
        results.push_back(processed);
        if (!processed) {
            EXPECT_EQ(block[0], 0.8f) << "block " << i;
        } else if (i > 10) {
            for (float sample : block) {
                ASSERT_NEAR(sample, 0.4f, 1e-6f) << "block " << i;
            }
        }
    }
    ASSERT_EQ(calls.frames.size(), 100u);
    for (unsigned int frames : calls.frames) {
        EXPECT_NEAR(frames, 160, 1);
    }
    const auto firstTrue = std::find(results.begin(), results.end(), true);
    ASSERT_NE(firstTrue, results.end());
    EXPECT_LE(firstTrue - results.begin(), 2);
    EXPECT_TRUE(std::all_of(firstTrue, results.end(), [](bool r) { return r; }));
}

// The linear converter glides from its previous ratio over its output capacity (48000 frames),
// so after the change the callback sees between the old (480 / 3 = 147 per 441 frames) and the
// new (160) count; the device side keeps getting whole blocks.
TEST(SampleRateRegulator, KeepsDeliveringWholeBlocksAcrossADeviceRateChange) {
    Calls calls;
    calls.frames.reserve(100);
    SampleRateRegulator regulator(16000, recordAndHalve, &calls);
    std::vector<float> block(480, 0.2f);
    for (int i = 0; i < 20; ++i) {
        regulator.process(block.data(), 480, 48000);
    }
    calls.frames.clear();
    int processed = 0;
    for (int i = 0; i < 40; ++i) {
        processed += regulator.process(block.data(), 441, 44100) ? 1 : 0;
    }
    EXPECT_GE(processed, 38);
    for (unsigned int frames : calls.frames) {
        EXPECT_GE(frames, 146u);
        EXPECT_LE(frames, 161u);
    }
}

TEST(SampleRateRegulator, ProcessingAllocatesNothing) {
    Calls calls;
    calls.frames.reserve(1000);
    SampleRateRegulator regulator(16000, recordAndHalve, &calls);
    std::vector<float> block(480, 0.1f);
    test::AllocationCounter counter;
    for (int i = 0; i < 500; ++i) {
        regulator.process(block.data(), 480, 48000);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
}

TEST(SampleRateRegulator, RefusesToRunWithoutACallback) {
    SampleRateRegulator regulator(16000, nullptr, nullptr);
    std::vector<float> block(480, 0.1f);
    test::CapturingLogDestination capture;
    EXPECT_FALSE(regulator.process(block.data(), 480, 48000));
    EXPECT_TRUE(capture.contains("processCallback != nullptr"));
}

} // namespace
} // namespace tessaron
