/*
 * Benchmarks four conversions (interleave, deinterleave, float to short int, several channels to
 * mono) on one stereo block of 512 frames, each against a memcpy of the same block's float bytes.
 * Each benchmark builds its input and output buffers once, outside the timing. It then hands
 * runAgainstMemcpy a lambda, which that function times through timeBenchmarkLoop and compares with
 * the copy.
 */
#include "tessaron/audio/AudioBufferConversions.h"

#include "support/AllocationCounter.h"
#include "support/RelativeTiming.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using tessaron::AudioBuffer;
using tessaron::test::AllocationCounter;

constexpr unsigned int channels = 2;
constexpr unsigned int frames = 512;
// 2 × 512 = 1024 samples, 4096 bytes as float. The copy and the bytes-processed figure use this
// float size even when the output holds short ints.
constexpr unsigned int samplesPerBlock = channels * frames;

// Times the conversion, then a plain memcpy of the block's float bytes for as many iterations
// in the same run, and reports the ratio (1.0: as fast as copying the memory once).
template <typename Convert>
void runAgainstMemcpy(benchmark::State& state, Convert convert) {
    AllocationCounter counter;
    const double conversionSeconds = tessaron::bench::timeBenchmarkLoop(state, convert);
    // Read before the copy's vectors are made, so only allocations made by the conversion loop are
    // counted.
    const std::size_t allocations = counter.threadCount();

    // The copy runs state.iterations() times, the count the conversion loop settled on, so the two
    // times cover the same work.
    std::vector<float> from(samplesPerBlock, 0.25f);
    std::vector<float> to(samplesPerBlock);
    const double copySeconds = tessaron::bench::secondsForIterations(state.iterations(), [&] {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), samplesPerBlock * sizeof(float));
    });

    const auto iterations = static_cast<double>(state.iterations());
    state.counters["vsMemcpy"] = benchmark::Counter(copySeconds > 0 ? conversionSeconds / copySeconds : 0.0);
    state.counters["allocsPerIter"] = benchmark::Counter(static_cast<double>(allocations) / iterations);
    state.SetBytesProcessed(state.iterations() * samplesPerBlock * static_cast<int64_t>(sizeof(float)));
}

struct PlanarBlock {
    std::vector<float> samples = std::vector<float>(samplesPerBlock);
    // The plane pointers come from samples, which must be declared above this member so that it is
    // built first; buffer in turn needs planes.
    float* planes[channels] = {samples.data(), samples.data() + frames};
    AudioBuffer<float> buffer{channels, frames, false, 48000, planes};

    PlanarBlock() {
        for (unsigned int i = 0; i < samplesPerBlock; ++i) {
            // A repeating ramp from -1.0 up to 0.99 in steps of 0.01, for example i = 150 gives
            // 0.5.
            samples[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
        }
    }
};

struct InterleavedBlock {
    std::vector<float> samples = std::vector<float>(samplesPerBlock);
    // A single pointer with no planar flag holds both channels in one array, the layout interleave
    // writes and deinterleave reads.
    AudioBuffer<float> buffer{channels, frames, 48000, samples.data()};
};

void BM_Interleave(benchmark::State& state) {
    PlanarBlock in;
    InterleavedBlock out;
    runAgainstMemcpy(state, [&] { tessaron::interleave(in.buffer, out.buffer); });
}
BENCHMARK(BM_Interleave);

void BM_Deinterleave(benchmark::State& state) {
    InterleavedBlock in;
    PlanarBlock out;
    runAgainstMemcpy(state, [&] { tessaron::deinterleave(in.buffer, out.buffer); });
}
BENCHMARK(BM_Deinterleave);

void BM_FloatToShortInt(benchmark::State& state) {
    PlanarBlock in;
    std::vector<short int> shorts(samplesPerBlock);
    short int* planes[channels] = {shorts.data(), shorts.data() + frames};
    AudioBuffer<short int> out(channels, frames, false, 48000, planes);
    runAgainstMemcpy(state, [&] { tessaron::floatToShortInt(in.buffer, out); });
}
BENCHMARK(BM_FloatToShortInt);

void BM_MultiChannelToMono(benchmark::State& state) {
    PlanarBlock in;
    std::vector<float> mono(frames);
    // One channel of 512 frames receives the two input channels.
    AudioBuffer<float> out(1, frames, 48000, mono.data());
    runAgainstMemcpy(state, [&] { tessaron::multiChannelToMono(in.buffer, out, true); });
}
BENCHMARK(BM_MultiChannelToMono);

} // namespace
