#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

class BenchEmitter : public tessaron::EventEmitter {
public:
    using EventEmitter::emitEvent;
};

// One emission to `listeners` listeners of the emitted name: the cost an audio thread pays per
// event, with the heap allocations per emission (expected 0).
void emitEvent(benchmark::State& state) {
    BenchEmitter emitter;
    long calls = 0;
    for (int i = 0; i < state.range(0); ++i) {
        emitter.addEventListener("tick", [&calls](const std::string&, const tessaron::TSAny&) { ++calls; });
    }
    const std::string name = "tick";
    const tessaron::TSAny data(1.0f);
    emitter.emitEvent(name, data);

    tessaron::test::AllocationCounter allocations;
    for (auto _ : state) {
        emitter.emitEvent(name, data);
    }
    benchmark::DoNotOptimize(calls);
    state.counters["allocations/emission"] =
        benchmark::Counter(static_cast<double>(allocations.threadCount()), benchmark::Counter::kAvgIterations);
}

BENCHMARK(emitEvent)->Arg(1)->Arg(4);

} // namespace
