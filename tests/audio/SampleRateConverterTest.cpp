/*
 * Exercises SampleRateConverter and ResamplingFIFO only through their public calls. Error cases go
 * through expectRuntimeError, which compares the exact std::runtime_error text. The converter
 * tests cover the state before any rates are set, refused rate pairs that leave the earlier pair
 * in place, the accepted edge of the ratio range, and one mono conversion. The FIFO tests cover
 * push and pop at equal rates, underflow, a nearly full queue, reset, and which rate changes keep
 * the queued frames. Every test that pushes or processes sets the rates first, because both
 * classes throw otherwise.
 */
#include "tessaron/audio/ResamplingFIFO.h"
#include "tessaron/audio/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Fails the test if call returns normally. An exception of any type other than std::runtime_error
// is not caught here and escapes to gtest, which also fails the test.
void expectRuntimeError(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected \"" << text << "\"";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST(SampleRateConverter, RefusesToProcessBeforeItsRatesAreSet) {
    SampleRateConverter converter(2);
    EXPECT_EQ(converter.getNumberOfChannels(), 2);
    // A new converter reports a ratio of 0 and an input rate of 0 until setSampleRates is called.
    EXPECT_EQ(converter.getRatio(), 0.0);
    EXPECT_EQ(converter.getInputSampleRate(), 0);
    float samples[4] = {};
    int used = -1;
    int generated = -1;
    expectRuntimeError([&] { converter.process(samples, 1, samples, 1, false, used, generated); },
                       "Input and output sample rates must be set before processing");
}

TEST(SampleRateConverter, KeepsItsRatesWhenANewPairIsRefused) {
    SampleRateConverter converter(2);
    converter.setSampleRates(48000, 44100);
    // The ratio is output over input: 44100 / 48000 = 0.91875. Setting the same pair a second time
    // keeps it.
    EXPECT_EQ(converter.getRatio(), 0.91875);
    converter.setSampleRates(48000, 44100);
    EXPECT_EQ(converter.getRatio(), 0.91875);

    struct Case {
        int input;
        int output;
    };
    // 0 / 0 is NaN, which the converter itself would take.
    for (const Case& c : {Case{48000, 0}, Case{0, 48000}, Case{0, 0}, Case{1000, 512000}, Case{512000, 1000},
                          Case{-48000, 48000}}) {
        // Each pair is refused with the same text. The pairs cover a zero rate, a negative rate
        // (ratio -1), and the ratios 512 and 1/512. After every refusal the earlier 48000/44100
        // pair and its ratio are still reported.
        expectRuntimeError([&] { converter.setSampleRates(c.input, c.output); }, "Invalid SRC ratio");
        EXPECT_EQ(converter.getInputSampleRate(), 48000);
        EXPECT_EQ(converter.getOutputSampleRate(), 44100);
        EXPECT_EQ(converter.getRatio(), 0.91875);
    }
    converter.setSampleRates(1000, 256000);  // the edge of the range is accepted
    // 256000 / 1000 = 256 is taken, while 512000 / 1000 = 512 was refused above.
    EXPECT_EQ(converter.getRatio(), 256.0);
}

TEST(SampleRateConverter, ConvertsInterleavedFramesAtItsRatio) {
    SampleRateConverter converter(1);
    converter.setSampleRates(48000, 16000);
    std::vector<float> input(4800, 0.5f);
    std::vector<float> output(4800);
    int used = 0;
    int generated = 0;
    // 4800 input frames at a ratio of 16000 / 48000 = 1/3 should give about 1600 output frames. An
    // output capacity of 4800 frames leaves room for all of them, so every input frame is used.
    converter.process(input.data(), 4800, output.data(), 4800, false, used, generated);
    EXPECT_EQ(used, 4800);
    EXPECT_NEAR(generated, 1600, 1);
    // A constant 0.5 signal comes out at 0.5 from the very first output frame.
    EXPECT_EQ(output[0], 0.5f);
    converter.reset();
}

TEST(SampleRateConverter, RefusesZeroChannels) {
    // Both the converter and the FIFO refuse a zero channel count while being constructed, with
    // the same text.
    expectRuntimeError([] { SampleRateConverter converter(0); }, "Failed to create SRC state");
    expectRuntimeError([] { ResamplingFIFO fifo(0, 100); }, "Failed to create SRC state");
}

TEST(ResamplingFIFO, QueuesPushedFramesAtEqualRates) {
    // The constructor takes the channel count and the maximum number of frames, as the two getters
    // below confirm.
    ResamplingFIFO fifo(2, 48000);
    EXPECT_EQ(fifo.getNumberOfChannels(), 2u);
    EXPECT_EQ(fifo.getMaxNumberOfFrames(), 48000u);
    fifo.setSampleRates(48000, 48000);
    std::vector<float> block(2 * 512, 0.25f);
    EXPECT_EQ(fifo.push(block.data(), 512), 512);
    // At equal rates each push of 512 frames adds about 512 available frames. The tolerance of 1
    // allows the converter to hold back a frame.
    EXPECT_NEAR(fifo.getNumberOfAvailableFrames(), 512, 1);
    EXPECT_EQ(fifo.push(block.data(), 512), 512);
    EXPECT_NEAR(fifo.getNumberOfAvailableFrames(), 1024, 1);

    std::vector<float> out(2 * 1000);
    fifo.pop(out.data(), 1000);
    // Index 1999 is the last sample of 1000 interleaved stereo frames.
    EXPECT_EQ(out[1999], 0.25f);
}

TEST(ResamplingFIFO, RefusesToPushBeforeItsRatesAreSet) {
    ResamplingFIFO fifo(1, 100);
    float samples[4] = {};
    expectRuntimeError([&] { fifo.push(samples, 4); }, "Input and output sample rates must be set before processing");
}

TEST(ResamplingFIFO, UnderflowThrowsAndKeepsTheQueue) {
    ResamplingFIFO fifo(1, 48000);
    fifo.setSampleRates(48000, 48000);
    std::vector<float> block(256);
    for (int i = 0; i < 256; ++i) {
        block[static_cast<std::size_t>(i)] = static_cast<float>(i);
    }
    fifo.push(block.data(), 256);
    const unsigned int available = fifo.getNumberOfAvailableFrames();
    std::vector<float> out(1000, -1.0f);
    // Asking for one frame more than is available throws. It must neither drain the queue nor
    // write into out.
    expectRuntimeError([&] { fifo.pop(out.data(), static_cast<int>(available) + 1); }, "FIFO underflow");
    EXPECT_EQ(fifo.getNumberOfAvailableFrames(), available);
    EXPECT_EQ(out[0], -1.0f);
    fifo.pop(out.data(), static_cast<int>(available));
    // Output frame k holds input value k - 1, so with inputs 0..255 the last popped frame, at
    // index available - 1, holds available - 2.
    EXPECT_EQ(out[available - 1], static_cast<float>(available - 2));  // one frame late, none lost
}

TEST(ResamplingFIFO, AnOutputRateChangeEmptiesTheQueueAnInputRateChangeKeepsIt) {
    ResamplingFIFO fifo(2, 48000);
    fifo.setSampleRates(48000, 48000);
    std::vector<float> block(2 * 480, 0.5f);
    fifo.push(block.data(), 480);
    const unsigned int queued = fifo.getNumberOfAvailableFrames();
    ASSERT_GT(queued, 0u);

    // Only the input rate changes here, and the frames already queued stay.
    fifo.setSampleRates(44100, 48000);
    EXPECT_EQ(fifo.getNumberOfAvailableFrames(), queued);
    EXPECT_EQ(fifo.getInputSampleRate(), 44100);

    EXPECT_THROW(fifo.setSampleRates(44100, 0), std::runtime_error);
    EXPECT_EQ(fifo.getNumberOfAvailableFrames(), queued);  // a refused pair changes nothing

    // Changing the output rate from 48000 to 16000 drops every queued frame.
    fifo.setSampleRates(44100, 16000);
    EXPECT_EQ(fifo.getNumberOfAvailableFrames(), 0u);
    EXPECT_EQ(fifo.getOutputSampleRate(), 16000);
}

TEST(ResamplingFIFO, PushingIntoANearlyFullQueueTakesFewerFrames) {
    ResamplingFIFO fifo(1, 1000);
    fifo.setSampleRates(48000, 48000);
    std::vector<float> block(900, 0.5f);
    // 900 frames fit into a queue of 1000. The next push asks for 200, which cannot all fit, so it
    // returns how many it took, and the queue stays within its maximum.
    EXPECT_EQ(fifo.push(block.data(), 900), 900);
    const int taken = fifo.push(block.data(), 200);
    EXPECT_LT(taken, 200);
    EXPECT_LE(fifo.getNumberOfAvailableFrames(), 1000u);
}

TEST(ResamplingFIFO, ResetEmptiesTheQueue) {
    ResamplingFIFO fifo(1, 1000);
    fifo.setSampleRates(16000, 48000);
    std::vector<float> block(100, 0.5f);
    fifo.push(block.data(), 100);
    // 100 frames converted from 16000 to 48000 is a ratio of 3, so about 300 frames are queued;
    // the tolerance allows 3 either way.
    EXPECT_NEAR(fifo.getNumberOfAvailableFrames(), 300, 3);
    fifo.reset();
    EXPECT_EQ(fifo.getNumberOfAvailableFrames(), 0u);
}

} // namespace
} // namespace tessaron
