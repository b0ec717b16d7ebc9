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

BENCHMARK(emitEvent)->Arg(1)->Arg(4)->Arg(64);

// One emission on an emitter whose listeners sit under `names` names, one of them the emitted
// one, with a "*" listener: the cost of finding the name's listeners.
void emitEventAmongNames(benchmark::State& state) {
    BenchEmitter emitter;
    long calls = 0;
    for (int i = 0; i < state.range(0); ++i) {
        emitter.addEventListener("event" + std::to_string(i), [&calls](const std::string&, const tessaron::TSAny&) { ++calls; });
    }
    emitter.addEventListener("*", [&calls](const std::string&, const tessaron::TSAny&) { ++calls; });
    const std::string name = "event" + std::to_string(state.range(0) / 2);
    const tessaron::TSAny data(1.0f);
    for (auto _ : state) {
        emitter.emitEvent(name, data);
    }
    benchmark::DoNotOptimize(calls);
}

BENCHMARK(emitEventAmongNames)->Arg(1)->Arg(16)->Arg(1024);

// Adding one listener and removing it again while `listeners` others of the same name stay: the
// cost a data connection's setup and teardown pays on a source that already drives many.
void addAndRemoveListener(benchmark::State& state) {
    BenchEmitter emitter;
    const auto listener = [](const std::string&, const tessaron::TSAny&) {};
    for (int i = 0; i < state.range(0); ++i) {
        emitter.addEventListener("tick", listener);
    }
    for (auto _ : state) {
        emitter.removeEventListener(emitter.addEventListener("tick", listener));
    }
}

BENCHMARK(addAndRemoveListener)->Arg(1)->Arg(1000)->Arg(32000);

} // namespace
