/*
 * Checks the stage that runs a graph at its own sample rate and block size inside device blocks of
 * another rate and size. Device input is converted and queued, and whenever a full graph block is
 * queued the installed callback runs. The graph's output is converted back and queued until a
 * whole device block can be written. DeviceBlock builds planar buffers, IdentityGraph is a
 * callback that copies input to output and counts its calls, IdentityStage wires the two together,
 * and processBlock passes one block through. The tests cover when sound starts, how often the
 * graph runs, which bus shapes and sizes are refused, how errors end a block, and that the steady
 * state does not allocate.
 */
#include "tessaron/graph/AudioGraphResampler.h"

#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusVector.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tessaron {
namespace {

using test::AllocationCounter;
using test::CapturingLogDestination;

// One planar device block, as the engines deliver them.
struct DeviceBlock {
    // Members are initialised in declaration order (samples, pointers, buffer), so makeBuffer only
    // runs after both vectors have been sized.
    DeviceBlock(unsigned int channels, unsigned int frames, unsigned int rate)
        : samples(std::size_t{channels} * frames), pointers(channels), buffer(makeBuffer(channels, frames, rate)) {}

    // Points each channel at its slice of the one sample vector: channel c starts at c × frames,
    // e.g. 2 × 480 puts channel 1 at sample 480.
    AudioBuffer<float> makeBuffer(unsigned int channels, unsigned int frames, unsigned int rate) {
        for (unsigned int c = 0; c < channels; ++c) {
            pointers[c] = samples.data() + std::size_t{c} * frames;
        }
        return AudioBuffer<float>(channels, frames, false, rate, pointers.data());
    }
    void fill(float value) { std::fill(samples.begin(), samples.end(), value); }
    // Channel c holds the constant values[c].
    void fillChannels(const std::vector<float>& values) {
        // values must hold at least one entry per channel.
        for (unsigned int c = 0; c < buffer.getNumberOfChannels(); ++c) {
            std::fill(pointers[c], pointers[c] + buffer.getNumberOfFrames(), values[c]);
        }
    }
    // Only exact zeros count, so the 9.0 fill before each block shows whether the resampler wrote
    // the block at all.
    bool isSilent() const {
        return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
    }
    bool holdsChannels(const std::vector<float>& values, float tolerance) const {
        for (unsigned int c = 0; c < buffer.getNumberOfChannels(); ++c) {
            for (unsigned int f = 0; f < buffer.getNumberOfFrames(); ++f) {
                if (std::fabs(pointers[c][f] - values[c]) > tolerance) {
                    return false;
                }
            }
        }
        return true;
    }

    // Keep this member order: the constructor's initialisers depend on it.
    std::vector<float> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// The graph's block: copies its input bus to its output bus and counts its calls.
struct IdentityGraph {
    int calls = 0;
    // The lambda captures this, so the IdentityGraph must outlive every process call that can
    // reach it. With any shape other than one bus on each side, it only counts the call and
    // reports success.
    AudioGraphResampler::ProcessCallback callback() {
        return [this](AudioBusList& inputs, AudioBusList& outputs) {
            ++calls;
            if (inputs.getNumberOfBuses() == 1 && outputs.getNumberOfBuses() == 1) {
                outputs.copyFrom(inputs);
            }
            return true;
        };
    }
};

// A stage with the identity graph installed.
struct IdentityStage {
    // The graph is declared before the resampler, so it is built first and destroyed last; the
    // callback's captured pointer stays valid for the resampler's whole life.
    IdentityStage(int sampleRate, int bufferSize, unsigned int inputBuses, unsigned int outputBuses)
        : resampler(sampleRate, bufferSize) {
        resampler.setProcessCallback(graph.callback());
        resampler.setNumberOfBuses(inputBuses, outputBuses);
    }
    IdentityGraph graph;
    AudioGraphResampler resampler;
};

// One device block through the stage: a device input and output bus, or only one of them.
bool processBlock(AudioGraphResampler& resampler, DeviceBlock* in, DeviceBlock* out) {
    // A null block gives the stage an empty list on that side, so it sees 0 buses there.
    AudioBusArray<1> oneInput;
    AudioBusArray<1> oneOutput;
    AudioBusArray<0> none;
    if (in != nullptr) {
        oneInput.getBus(0).setBuffer(&in->buffer);
    }
    if (out != nullptr) {
        oneOutput.getBus(0).setBuffer(&out->buffer);
    }
    // The cast gives both branches of the conditional the same type, so the reference can bind to
    // either array.
    AudioBusList& inputs = in != nullptr ? static_cast<AudioBusList&>(oneInput) : none;
    AudioBusList& outputs = out != nullptr ? static_cast<AudioBusList&>(oneOutput) : none;
    return resampler.process(inputs, outputs);
}

// Logged for every refused bus shape, including 0 inputs with 0 outputs.
const char* const unsupportedShape = "AudioGraphResampler does not support more than 1 input and 1 output bus.";

// device in -> [48k -> 16k] -> identity graph (160 frames) -> [16k -> 48k] -> device out
TEST(AudioGraphResampler, RunsAGraphAtItsOwnRateInsideLargerDeviceBlocks) {
    // 160 frames at 16 kHz span 10 ms, the same as 480 frames at 48 kHz (480 / 3 = 160), so about
    // one graph block runs per device block.
    IdentityStage stage(16000, 160, 1, 1);
    AudioGraphResampler& resampler = stage.resampler;
    const IdentityGraph& graph = stage.graph;
    DeviceBlock in(2, 480, 48000);
    DeviceBlock out(2, 480, 48000);
    const std::vector<float> values = {0.5f, -0.25f};  // distinct per channel, so a swap shows
    in.fillChannels(values);

    int silentBlocks = 0;
    for (int block = 0; block < 100; ++block) {
        // Refilled with 9.0 before each block so that a block the stage failed to write cannot
        // pass as output.
        out.fill(9.0f);
        ASSERT_TRUE(processBlock(resampler, &in, &out)) << "block " << block;
        if (out.isSilent()) {
            // silentBlocks equals the block index only while no block has yet sounded, so any
            // silent block after sound fails here.
            ASSERT_EQ(silentBlocks, block) << "silence after the output started";
            ++silentBlocks;
        } else {
            ASSERT_TRUE(out.holdsChannels(values, 1e-6f)) << "block " << block;
        }
    }
    EXPECT_LE(silentBlocks, 2);  // until the output FIFO holds a whole device block
    EXPECT_NEAR(graph.calls, 100, 1);  // about one graph block per device block
}

// device (256) -> identity graph (1024, same rate) -> device
TEST(AudioGraphResampler, RunsALargerGraphBlockEveryFewDeviceBlocks) {
    // With the same rate, 1024 graph frames take 4 device blocks of 256 to queue, so the graph
    // should run on every fourth block.
    IdentityStage stage(48000, 1024, 1, 1);
    AudioGraphResampler& resampler = stage.resampler;
    const IdentityGraph& graph = stage.graph;
    DeviceBlock in(1, 256, 48000);
    DeviceBlock out(1, 256, 48000);
    in.fill(0.75f);

    std::vector<int> blocksWithACall;
    bool started = false;
    for (int block = 0; block < 64; ++block) {
        const int callsBefore = graph.calls;
        ASSERT_TRUE(processBlock(resampler, &in, &out));
        if (graph.calls > callsBefore) {
            EXPECT_EQ(graph.calls, callsBefore + 1);
            blocksWithACall.push_back(block);
        }
        if (!out.isSilent()) {
            started = true;
            ASSERT_TRUE(out.holdsChannels({0.75f}, 1e-6f)) << "block " << block;
        } else {
            ASSERT_FALSE(started) << "silence after the output started, block " << block;
        }
    }
    // 64 blocks / 4 gives at most 16 calls; at least 14 leaves room for a delayed first call.
    ASSERT_GE(blocksWithACall.size(), 14u);
    EXPECT_LE(blocksWithACall.front(), 4);
    for (std::size_t i = 1; i < blocksWithACall.size(); ++i) {
        // After the first call, calls stay exactly 4 blocks apart.
        EXPECT_EQ(blocksWithACall[i] - blocksWithACall[i - 1], 4);
    }
    EXPECT_TRUE(started);
}

// device in -> [device rate -> graph rate] -> identity graph -> [graph rate -> device rate] -> device out
TEST(AudioGraphResampler, NoDeviceBlockIsSilentOnceSoundHasStarted) {
    struct Shape {
        unsigned int deviceRate;
        unsigned int deviceFrames;
        int graphRate;
        int graphFrames;
    };
    // The pairs convert up and down, use graph blocks larger and smaller than the device's, and
    // include frame counts whose spans do not divide evenly, such as 481 against 480.
    const Shape shapes[] = {
        {48000, 480, 44100, 512}, {44100, 512, 48000, 480}, {48000, 256, 16000, 160}, {48000, 480, 48000, 1024},
        {44100, 128, 48000, 4096}, {48000, 4096, 44100, 64}, {22050, 100, 48000, 441}, {48000, 481, 44100, 480},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "device " << shape.deviceRate << " Hz x " << shape.deviceFrames << ", graph "
                                        << shape.graphRate << " Hz x " << shape.graphFrames);
        IdentityStage stage(shape.graphRate, shape.graphFrames, 1, 1);
        DeviceBlock in(1, shape.deviceFrames, shape.deviceRate);
        DeviceBlock out(1, shape.deviceFrames, shape.deviceRate);
        in.fill(0.5f);  // a constant: a silent block cannot be a zero crossing
        int firstSound = -1;
        int silentAfterFirstSound = 0;
        // 400 blocks leave each pair room to settle and then show whether the queues ever run dry.
        for (int block = 0; block < 400; ++block) {
            out.fill(9.0f);
            ASSERT_TRUE(processBlock(stage.resampler, &in, &out)) << "block " << block;
            if (!out.isSilent()) {
                firstSound = firstSound < 0 ? block : firstSound;
            } else if (firstSound >= 0) {
                ++silentAfterFirstSound;
            }
        }
        ASSERT_GE(firstSound, 0);
        EXPECT_EQ(silentAfterFirstSound, 0);
        // Once it sounds, every sample is the constant (the converter's first samples ramp in).
        EXPECT_TRUE(out.holdsChannels({0.5f}, 1e-5f));
    }
}

// device in -> [48k -> 16k] -> graph (160 frames, no output)
TEST(AudioGraphResampler, AGraphWithoutOutputGetsEveryFullBlockOfInput) {
    // 30 blocks × 480 frames at 48 kHz make 14400 frames, or 4800 at 16 kHz: 30 graph blocks of
    // 160, give or take one for the converter's delay.
    AudioGraphResampler resampler(16000, 160);
    int calls = 0;
    bool shapesRight = true;
    resampler.setProcessCallback([&](AudioBusList& inputs, AudioBusList& outputs) {
        ++calls;
        shapesRight = shapesRight && inputs.getNumberOfBuses() == 1 && outputs.getNumberOfBuses() == 0 &&
                      inputs.getBus(0).getBuffer()->getNumberOfFrames() == 160 &&
                      inputs.getBus(0).getBuffer()->getSampleRate() == 16000;
        return true;
    });
    resampler.setNumberOfBuses(1, 0);
    DeviceBlock in(1, 480, 48000);
    for (int block = 0; block < 30; ++block) {
        EXPECT_TRUE(processBlock(resampler, &in, nullptr));
    }
    EXPECT_TRUE(shapesRight);
    EXPECT_NEAR(calls, 30, 1);
}

// graph (160 frames, no input) -> [16k -> 48k] -> device out
TEST(AudioGraphResampler, AGraphWithoutInputRunsUntilTheDeviceBlockIsFull) {
    AudioGraphResampler resampler(16000, 160);
    int calls = 0;
    bool inputsEmpty = true;
    // With no input, the graph writes 0.125 into all 160 output frames on each call.
    resampler.setProcessCallback([&](AudioBusList& inputs, AudioBusList& outputs) {
        ++calls;
        inputsEmpty = inputsEmpty && inputs.getNumberOfBuses() == 0;
        for (unsigned int f = 0; f < 160; ++f) {
            outputs.getBus(0).getBuffer()->setSample(0, f, 0.125f);
        }
        return true;
    });
    resampler.setNumberOfBuses(0, 1);
    DeviceBlock out(1, 480, 48000);
    for (int block = 0; block < 20; ++block) {
        ASSERT_TRUE(processBlock(resampler, nullptr, &out));
        ASSERT_TRUE(out.holdsChannels({0.125f}, 1e-6f)) << "block " << block;  // full from the first block
    }
    EXPECT_TRUE(inputsEmpty);
    EXPECT_NEAR(calls, 20, 1);  // 160 frames at 16 kHz fill 480 at 48 kHz
}

// A shape is accepted only when at least one side has a bus and neither side has more than one.
TEST(AudioGraphResampler, AcceptsOnlyOneBusOnEitherSide) {
    struct Case {
        unsigned int inputs;
        unsigned int outputs;
        bool accepted;
    };
    const Case cases[] = {{1, 0, true},  {1, 1, true},  {0, 1, true},  {2, 1, false},
                          {0, 0, false}, {1, 2, false}, {2, 0, false}};
    for (const Case& c : cases) {
        IdentityStage stage(48000, 256, c.inputs, c.outputs);
        AudioGraphResampler& resampler = stage.resampler;
        const IdentityGraph& graph = stage.graph;
        DeviceBlock in(1, 256, 48000);
        DeviceBlock out(1, 256, 48000);
        out.fill(9.0f);
        // The lists have the same bus counts as the stage was given, so only the shape rule
        // decides whether the block is accepted.
        AudioBusVector inputs(c.inputs);
        AudioBusVector outputs(c.outputs);
        if (c.inputs > 0) {
            inputs.getBus(0).setBuffer(&in.buffer);
        }
        if (c.outputs > 0) {
            outputs.getBus(0).setBuffer(&out.buffer);
        }
        CapturingLogDestination capture;
        EXPECT_EQ(resampler.process(inputs, outputs), c.accepted) << c.inputs << "/" << c.outputs;
        // The shape message appears exactly when the block is refused.
        EXPECT_EQ(capture.contains(unsupportedShape), !c.accepted) << c.inputs << "/" << c.outputs;
        // A refused block leaves the device output untouched (still 9.0) and never calls the
        // graph.
        if (!c.accepted) {
            EXPECT_EQ(out.samples[0], 9.0f);
            EXPECT_EQ(graph.calls, 0);
        }
    }
}

// Even with a supported shape, the lists passed to process must carry the bus counts set by
// setNumberOfBuses. A mismatch on either side returns false and logs the text, and the graph is
// never called.
TEST(AudioGraphResampler, RefusesListsWhoseBusCountsDifferFromTheGraphs) {
    AudioGraphResampler resampler(48000, 256);
    resampler.setNumberOfBuses(1, 1);
    IdentityGraph graph;
    resampler.setProcessCallback(graph.callback());
    DeviceBlock in(1, 256, 48000);
    DeviceBlock out(1, 256, 48000);
    CapturingLogDestination capture;

    AudioBusArray<2> twoInputs(in.buffer);
    AudioBusArray<1> oneOutput(out.buffer);
    EXPECT_FALSE(resampler.process(twoInputs, oneOutput));
    EXPECT_TRUE(capture.contains("[AudioGraph] Input AudioBusList's number of audio buses (2) must match "
                                 "AudioGraph's number of input buses (1)"));

    AudioBusArray<1> oneInput(in.buffer);
    AudioBusArray<0> noOutput;
    EXPECT_FALSE(resampler.process(oneInput, noOutput));
    EXPECT_TRUE(capture.contains("[AudioGraph] Output AudioBusList's number of audio buses (0) must match "
                                 "AudioGraph's number of output buses (1)"));
    EXPECT_EQ(graph.calls, 0);
}

// Switching the device from 2 to 1 input channels rebuilds the input FIFO: what was queued goes.
TEST(AudioGraphResampler, AChannelCountChangeDropsWhatWasQueued) {
    // Each block queues 256 frames at 48 kHz for a 1024-frame graph block at the same rate. In the
    // second run the switch at the fourth block drops the 768 stereo frames already queued.
    const auto callsAfter = [](const std::vector<unsigned int>& channelsPerBlock) {
        IdentityStage stage(48000, 1024, 1, 0);
        AudioGraphResampler& resampler = stage.resampler;
        const IdentityGraph& graph = stage.graph;
        for (unsigned int channels : channelsPerBlock) {
            DeviceBlock in(channels, 256, 48000);
            EXPECT_TRUE(processBlock(resampler, &in, nullptr));
        }
        return graph.calls;
    };
    EXPECT_EQ(callsAfter({2, 2, 2, 2, 2}), 1);  // 1280 frames queued: one graph block
    EXPECT_EQ(callsAfter({2, 2, 2, 1, 1}), 0);  // only the 512 mono frames remain
}

// The scratch takes 1 or 2 channels and at most 96000 samples, counted as channels × frames. 3
// channels are refused, as are 2 × 48001 = 96002 and 1 × 96001. The output stays at 9.0, and no
// graph call happens.
TEST(AudioGraphResampler, RefusesDeviceBlocksBeyondItsTwoChannelScratch) {
    AudioGraphResampler resampler(48000, 256);
    resampler.setNumberOfBuses(1, 1);
    IdentityGraph graph;
    resampler.setProcessCallback(graph.callback());
    struct Case {
        unsigned int channels;
        unsigned int frames;
    };
    for (const Case& c : {Case{3, 256}, Case{2, 48001}, Case{1, 96001}}) {
        DeviceBlock in(c.channels, c.frames, 48000);
        DeviceBlock out(c.channels, c.frames, 48000);
        out.fill(9.0f);
        AudioBusArray<1> inputs(in.buffer);
        AudioBusArray<1> outputs(out.buffer);
        CapturingLogDestination capture;
        EXPECT_FALSE(resampler.process(inputs, outputs)) << c.channels << " x " << c.frames;
        EXPECT_TRUE(capture.contains("[AudioGraphResampler] A device block carries 1 or 2 channels of at most 96000 "
                                     "samples"));
        EXPECT_EQ(out.samples[0], 9.0f);
    }
    EXPECT_EQ(graph.calls, 0);

    AudioGraphResampler slower(16000, 256);  // so that the block also fits the 48000-frame FIFO
    slower.setProcessCallback(graph.callback());
    slower.setNumberOfBuses(1, 0);
    // 1 × 96000 samples is exactly the scratch limit.
    DeviceBlock in(1, 96000, 48000);  // the largest block the scratch takes
    EXPECT_TRUE(processBlock(slower, &in, nullptr));
    // 96000 frames at 48 kHz make 32000 at 16 kHz, and 32000 / 256 = 125 graph blocks, all run
    // within this one device block.
    EXPECT_EQ(graph.calls, 125);
}

// For every shape, graph rate and device rate, the reported size must be positive, and 12 stereo
// blocks of that size must each succeed. That shows the size fits the scratch and both queues.
TEST(AudioGraphResampler, DeviceBlocksOfTheLargestSizeItReportsNeverOverflowAQueue) {
    struct Shape {
        unsigned int inputs;
        unsigned int outputs;
    };
    struct GraphRate {
        int sampleRate;
        int bufferSize;
    };
    for (const Shape shape : {Shape{1, 1}, Shape{1, 0}, Shape{0, 1}}) {
        for (const GraphRate graph : {GraphRate{16000, 160}, GraphRate{44100, 1}, GraphRate{48000, 4096},
                                      GraphRate{8000, 1000}}) {
            for (const unsigned int deviceRate : {8000u, 44100u, 48000u, 192000u}) {
                IdentityStage stage(graph.sampleRate, graph.bufferSize, shape.inputs, shape.outputs);
                const unsigned int frames = stage.resampler.getMaxNumberOfDeviceFrames(deviceRate);
                SCOPED_TRACE(testing::Message() << shape.inputs << " in, " << shape.outputs << " out, graph "
                                                << graph.sampleRate << " Hz x " << graph.bufferSize << ", device "
                                                << deviceRate << " Hz x " << frames);
                ASSERT_GT(frames, 0u);
                DeviceBlock in(2, frames, deviceRate);
                DeviceBlock out(2, frames, deviceRate);
                in.fill(0.5f);
                for (int block = 0; block < 12; ++block) {
                    ASSERT_TRUE(processBlock(stage.resampler, shape.inputs == 1 ? &in : nullptr,
                                             shape.outputs == 1 ? &out : nullptr))
                        << "block " << block;
                }
            }
        }
    }
    // Rates the converter cannot pair, no device rate and a shape the stage does not run.
    IdentityStage stage(48000, 512, 1, 1);
    EXPECT_EQ(stage.resampler.getMaxNumberOfDeviceFrames(187), 0u);  // a ratio above 256
    EXPECT_EQ(stage.resampler.getMaxNumberOfDeviceFrames(0), 0u);
    // A graph block that converts to more than the output queue holds (110250 frames).
    EXPECT_EQ(IdentityStage(8000, 20000, 0, 1).resampler.getMaxNumberOfDeviceFrames(44100), 0u);
    // Bus shapes the stage does not run also report 0 frames.
    EXPECT_EQ(IdentityStage(48000, 512, 2, 1).resampler.getMaxNumberOfDeviceFrames(48000), 0u);
    EXPECT_EQ(IdentityStage(48000, 512, 0, 0).resampler.getMaxNumberOfDeviceFrames(48000), 0u);
}

// A bad size throws std::runtime_error and logs; both bounds, 1 and 48000, are accepted.
TEST(AudioGraphResampler, RefusesABufferSizeOutsideOneTo48000) {
    for (int bufferSize : {0, -1, 48001}) {
        CapturingLogDestination capture;
        EXPECT_THROW(AudioGraphResampler(48000, bufferSize), std::runtime_error) << bufferSize;
        EXPECT_TRUE(capture.contains("[AudioGraphResampler] Buffer size must be between 1 and 48000"));
    }
    EXPECT_NO_THROW(AudioGraphResampler(48000, 1));
    EXPECT_NO_THROW(AudioGraphResampler(48000, 48000));
}

// Runs on the audio thread: nothing may escape; the device gets silence for the block.
TEST(AudioGraphResampler, ExceptionsEndTheBlockWithSilenceAndFalse) {
    // The callback's exception is caught inside process: the call returns false, the device output
    // is zeroed and the exception's message is logged.
    AudioGraphResampler resampler(48000, 128);
    resampler.setNumberOfBuses(1, 1);
    resampler.setProcessCallback([](AudioBusList&, AudioBusList&) -> bool { throw std::logic_error("node broke"); });
    DeviceBlock in(1, 256, 48000);
    DeviceBlock out(1, 256, 48000);
    in.fill(0.5f);
    out.fill(9.0f);
    AudioBusArray<1> inputs(in.buffer);
    AudioBusArray<1> outputs(out.buffer);
    CapturingLogDestination capture;
    bool result = true;
    EXPECT_NO_THROW(result = resampler.process(inputs, outputs));
    EXPECT_FALSE(result);
    EXPECT_TRUE(out.isSilent());
    EXPECT_TRUE(capture.contains("node broke"));

    // A converter error is handled the same way: false, silent output, and the converter's message
    // in the log.
    DeviceBlock rateless(1, 256, 0);  // 0 Hz: the converter refuses the pair
    AudioBusArray<1> ratelessInputs(rateless.buffer);
    out.fill(9.0f);
    EXPECT_NO_THROW(result = resampler.process(ratelessInputs, outputs));
    EXPECT_FALSE(result);
    EXPECT_TRUE(out.isSilent());
    EXPECT_TRUE(capture.contains("Invalid SRC ratio"));
}

// The callback writes 1.0 into its output and then returns succeed. 256 device frames against
// 128-frame graph blocks make two graph calls per device block.
TEST(AudioGraphResampler, AFailedGraphBlockFailsTheDeviceBlockAndGoesOnAsSilence) {
    for (bool succeed : {true, false}) {
        AudioGraphResampler resampler(48000, 128);
        resampler.setNumberOfBuses(1, 1);
        resampler.setProcessCallback([succeed](AudioBusList&, AudioBusList& outputs) {
            AudioBuffer<float>* buffer = outputs.getBus(0).getBuffer();
            for (unsigned int f = 0; f < buffer->getNumberOfFrames(); ++f) {
                buffer->setSample(0, f, 1.0f);
            }
            return succeed;
        });
        DeviceBlock in(1, 256, 48000);
        DeviceBlock out(1, 256, 48000);
        bool everAudible = false;
        for (int block = 0; block < 10; ++block) {
            const bool result = processBlock(resampler, &in, &out);
            EXPECT_EQ(result, succeed) << "block " << block;  // each block runs two graph blocks
            everAudible = everAudible || !out.isSilent();
        }
        // A failed graph block's output is never heard, even though the callback wrote ones into
        // it.
        EXPECT_EQ(everAudible, succeed);
    }
}

TEST(AudioGraphResampler, RefusesToRunWithoutACallback) {
    // No callback is installed, so process returns false and logs that.
    AudioGraphResampler resampler(48000, 128);
    resampler.setNumberOfBuses(1, 1);
    DeviceBlock in(1, 256, 48000);
    DeviceBlock out(1, 256, 48000);
    AudioBusArray<1> inputs(in.buffer);
    AudioBusArray<1> outputs(out.buffer);
    CapturingLogDestination capture;
    EXPECT_FALSE(resampler.process(inputs, outputs));
    EXPECT_TRUE(capture.contains("[AudioGraphResampler] No process callback is installed."));
}

// Graph blocks of one frame are pushed one frame at a time, which the linear converter alone
// would get wrong (it reads the frame before the one it is given).
TEST(AudioGraphResampler, OneFrameGraphBlocksKeepTheSignalIntact) {
    // A one-frame graph block at the same rate means each device frame queues a full graph block.
    IdentityStage stage(48000, 1, 1, 1);
    AudioGraphResampler& resampler = stage.resampler;
    DeviceBlock in(1, 64, 48000);
    DeviceBlock out(1, 64, 48000);
    std::vector<float> heard;
    for (int block = 0; block < 8; ++block) {
        for (unsigned int f = 0; f < 64; ++f) {
            // Numbers frames 1, 2, 3, … across all blocks, e.g. block 1 frame 0 is 65, so any
            // dropped, repeated or reordered frame breaks the chain checked below.
            in.samples[f] = static_cast<float>(block * 64 + static_cast<int>(f) + 1);
        }
        ASSERT_TRUE(processBlock(resampler, &in, &out));
        if (!out.isSilent()) {
            heard.insert(heard.end(), out.samples.begin(), out.samples.end());
        }
    }
    // At least 4 of the 8 blocks must have sounded.
    ASSERT_GE(heard.size(), 256u);
    // Silence, then the first frame repeated (each fresh converter starts from its first frame),
    // then every frame follows its predecessor.
    const auto start = std::find(heard.begin(), heard.end(), 2.0f);
    ASSERT_NE(start, heard.end());
    EXPECT_TRUE(std::all_of(heard.begin(), start, [](float s) { return s == 0.0f || s == 1.0f; }));
    for (auto it = start + 1; it != heard.end(); ++it) {
        ASSERT_EQ(*it, *(it - 1) + 1.0f) << "at " << (it - heard.begin());
    }
}

TEST(AudioGraphResampler, SteadyStateBlocksAllocateNothing) {
    // 441 frames at 44.1 kHz and 480 frames at 48 kHz both span 10 ms, with a non-integer rate
    // ratio, so both converters do real work.
    IdentityStage stage(44100, 441, 1, 1);
    AudioGraphResampler& resampler = stage.resampler;
    DeviceBlock in(2, 480, 48000);
    DeviceBlock out(2, 480, 48000);
    in.fill(0.3f);
    const auto run = [&](int blocks) {
        for (int block = 0; block < blocks; ++block) {
            processBlock(resampler, &in, &out);
        }
    };
    run(5);  // the FIFOs come into being with the first block
    // Counts only allocations made after the five warm-up blocks.
    AllocationCounter counter;
    run(500);
    EXPECT_EQ(counter.threadCount(), 0u);
    EXPECT_TRUE(out.holdsChannels({0.3f, 0.3f}, 1e-6f));
}

} // namespace
} // namespace tessaron
