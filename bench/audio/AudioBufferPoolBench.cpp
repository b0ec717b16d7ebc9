#include "tessaron/audio/AudioBufferPool.h"
#include "tessaron/audio/AudioBusArray.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using tessaron::AudioBuffer;
using tessaron::AudioBufferPool;
using tessaron::AudioBusArray;
using tessaron::test::AllocationCounter;

void reportAllocations(benchmark::State& state, const AllocationCounter& counter) {
    state.counters["allocsPerIter"] =
        benchmark::Counter(static_cast<double>(counter.threadCount()) / static_cast<double>(state.iterations()));
}

// What the graph does at every renegotiation: take one buffer per connection, give them back.
void BM_PoolTakeAndReturn(benchmark::State& state) {
    const auto buffers = static_cast<unsigned int>(state.range(0));
    AudioBufferPool<float> pool(buffers, 2, 48000);
    std::vector<AudioBuffer<float>*> taken(buffers);
    AllocationCounter counter;
    for (auto _ : state) {
        for (unsigned int i = 0; i < buffers; ++i) {
            taken[i] = &pool.takeAudioBuffer(2, 512);
        }
        for (unsigned int i = 0; i < buffers; ++i) {
            pool.returnAudioBuffer(*taken[i]);
        }
        benchmark::DoNotOptimize(taken.data());
    }
    reportAllocations(state, counter);
}
BENCHMARK(BM_PoolTakeAndReturn)->Arg(1)->Arg(10)->Arg(32);

// What the graph does for every block: wrap the caller's buffer in a fixed list and read its format.
void BM_BusWrapping(benchmark::State& state) {
    std::vector<float> samples(2 * 512);
    float* planes[2] = {samples.data(), samples.data() + 512};
    AudioBuffer<float> buffer(2, 512, false, 48000, planes);
    AllocationCounter counter;
    for (auto _ : state) {
        AudioBusArray<1> inputs(buffer);
        AudioBusArray<0> outputs;
        benchmark::DoNotOptimize(inputs.getFormat().isSet());
        benchmark::DoNotOptimize(outputs.getFormat().isSet());
    }
    reportAllocations(state, counter);
}
BENCHMARK(BM_BusWrapping);

} // namespace
