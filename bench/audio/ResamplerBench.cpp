/*
 * Benchmarks resampling one stereo block of 480 frames at 48 kHz (10 ms) per iteration.
 * Resampler::process works on interleaved samples, and AudioGraphResampler runs a graph at its own
 * rate. Each figure is set against libsamplerate's linear converter called directly in the same
 * run through RawConverter and reported as vsRawSrc. Allocations are counted over the timed loop
 * only. The graph case is set against a conversion down to the graph rate and back up, since the
 * graph also takes samples both ways.
 */
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/graph/AudioGraphResampler.h"

#include "support/AllocationCounter.h"
#include "support/RelativeTiming.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

namespace {

using tessaron::AudioBuffer;
using tessaron::AudioBusArray;
using tessaron::AudioBusList;
using tessaron::test::AllocationCounter;

constexpr unsigned int deviceRate = 48000;
constexpr unsigned int deviceFrames = 480;
constexpr unsigned int channels = 2;
// Output room in frames: ten device blocks. At 48000 → 44100, 480 frames yield about 441.
constexpr unsigned int capacityFrames = 4800;

std::vector<float> interleavedSine() {
    std::vector<float> samples(channels * deviceFrames);
    for (unsigned int f = 0; f < deviceFrames; ++f) {
        // Different frequencies per channel keep left (even index) and right (odd index) distinct.
        samples[channels * f] = static_cast<float>(std::sin(f * 0.05));
        samples[channels * f + 1] = static_cast<float>(std::cos(f * 0.03));
    }
    return samples;
}

// The same conversion straight through libsamplerate, as the reference.
struct RawConverter {
    explicit RawConverter(double ratio) : ratio(ratio) {
        int error = 0;
        state = src_new(SRC_LINEAR, channels, &error);
    }
    ~RawConverter() { src_delete(state); }
    // Frame counts are per channel, not samples. The zeroed request leaves end_of_input unset, so
    // the converter keeps its state across calls. Returns the frames actually written.
    long convert(const float* input, long frames, float* output) {
        SRC_DATA request{};
        request.data_in = input;
        request.input_frames = frames;
        request.data_out = output;
        request.output_frames = capacityFrames;
        request.src_ratio = ratio;
        src_process(state, &request);
        return request.output_frames_gen;
    }
    SRC_STATE* state = nullptr;
    double ratio;
};

void report(benchmark::State& state, double seconds, double rawSeconds, std::size_t allocations) {
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["vsRawSrc"] = benchmark::Counter(rawSeconds > 0 ? seconds / rawSeconds : 0.0);
    state.counters["allocsPerIter"] = benchmark::Counter(static_cast<double>(allocations) / iterations);
    // Items are device frames, so items per second compare across output rates.
    state.SetItemsProcessed(state.iterations() * deviceFrames);
}

// One stereo device block per iteration through Resampler::process, against src_process alone.
void BM_ResamplerProcess(benchmark::State& state) {
    const auto outputRate = static_cast<unsigned int>(state.range(0));
    const std::vector<float> input = interleavedSine();
    std::vector<float> output(channels * capacityFrames);
    tessaron::Resampler resampler(channels, 48000);

    AllocationCounter counter;
    const double seconds = tessaron::bench::timeBenchmarkLoop(state, [&] {
        benchmark::DoNotOptimize(resampler.process(input.data(), output.data(), deviceRate, outputRate,
                                                   deviceFrames, capacityFrames, channels, false));
    });
    const std::size_t allocations = counter.threadCount();
    // Ratio is output over input: 44100 / 48000 = 0.91875.
    RawConverter raw(static_cast<double>(outputRate) / deviceRate);
    const double rawSeconds = tessaron::bench::secondsForIterations(state.iterations(), [&] {
        benchmark::DoNotOptimize(raw.convert(input.data(), deviceFrames, output.data()));
    });
    report(state, seconds, rawSeconds, allocations);
}
BENCHMARK(BM_ResamplerProcess)->Arg(44100)->Arg(16000);

// One planar stereo device block per iteration through a graph running at its own rate in
// 10 ms blocks (copying its input to its output), against src_process down and back up.
void BM_AudioGraphResampler(benchmark::State& state) {
    const auto graphRate = static_cast<unsigned int>(state.range(0));
    const std::vector<float> interleaved = interleavedSine();
    // Splits the interleaved sine into planes: left in the first 480 floats, right in the next
    // 480.
    std::vector<float> inputPlanes(channels * deviceFrames);
    std::vector<float> outputPlanes(channels * deviceFrames);
    for (unsigned int f = 0; f < deviceFrames; ++f) {
        inputPlanes[f] = interleaved[channels * f];
        inputPlanes[deviceFrames + f] = interleaved[channels * f + 1];
    }
    float* inputPointers[channels] = {inputPlanes.data(), inputPlanes.data() + deviceFrames};
    float* outputPointers[channels] = {outputPlanes.data(), outputPlanes.data() + deviceFrames};
    AudioBuffer<float> deviceInput(channels, deviceFrames, false, deviceRate, inputPointers);
    AudioBuffer<float> deviceOutput(channels, deviceFrames, false, deviceRate, outputPointers);

    // A tenth of a second's frames over ten gives 10 ms blocks: 441 frames at 44100, 160 at 16000.
    tessaron::AudioGraphResampler resampler(static_cast<int>(graphRate), static_cast<int>(graphRate / 100));
    resampler.setNumberOfBuses(1, 1);
    resampler.setProcessCallback([](AudioBusList& inputs, AudioBusList& outputs) {
        outputs.copyFrom(inputs);
        return true;
    });
    AudioBusArray<1> inputs(deviceInput);
    AudioBusArray<1> outputs(deviceOutput);
    // Run before the counter exists, so this block's setup allocations stay out of allocsPerIter.
    resampler.process(inputs, outputs);  // the FIFOs come into being with the first block

    AllocationCounter counter;
    const double seconds =
        tessaron::bench::timeBenchmarkLoop(state, [&] { benchmark::DoNotOptimize(resampler.process(inputs, outputs)); });
    const std::size_t allocations = counter.threadCount();

    // At 16000 the ratio is 1/3, giving about 160 frames. The up converter (ratio 3) takes those
    // frames back to about 480.
    RawConverter down(static_cast<double>(graphRate) / deviceRate);
    RawConverter up(static_cast<double>(deviceRate) / graphRate);
    // Sized to capacityFrames because convert gives the converter that much output room.
    std::vector<float> graphSide(channels * capacityFrames);
    std::vector<float> deviceSide(channels * capacityFrames);
    const double rawSeconds = tessaron::bench::secondsForIterations(state.iterations(), [&] {
        const long frames = down.convert(interleaved.data(), deviceFrames, graphSide.data());
        benchmark::DoNotOptimize(up.convert(graphSide.data(), frames, deviceSide.data()));
    });
    report(state, seconds, rawSeconds, allocations);
}
BENCHMARK(BM_AudioGraphResampler)->Arg(44100)->Arg(16000);

} // namespace
