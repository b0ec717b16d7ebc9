#include "tessaron/audio/RingBuffer.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using tessaron::RingBuffer;
using tessaron::test::AllocationCounter;

// One produce and one consume of a chunk per iteration on one thread (the copy cost itself);
// the ring is not a multiple of the chunk, so transfers wrap regularly.
void BM_RingBufferProduceConsume(benchmark::State& state) {
    const auto chunk = static_cast<unsigned int>(state.range(0));
    RingBuffer<float> ring(3 * chunk + 7);
    std::vector<float> in(chunk, 0.5f);
    std::vector<float> out(chunk);
    AllocationCounter counter;
    for (auto _ : state) {
        ring.produce(in.data(), chunk);
        ring.consume(out.data(), chunk);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocsPerIter"] =
        benchmark::Counter(static_cast<double>(counter.threadCount()) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * chunk);
    state.SetBytesProcessed(state.iterations() * chunk * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_RingBufferProduceConsume)->RangeMultiplier(4)->Range(64, 4096);

} // namespace
