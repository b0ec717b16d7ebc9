#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/InitializedSdk.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <stdexcept>
#include <string>
#include <vector>

// Destroying one engine (with its graph and nodes) costs in proportion to what it removes, not
// to the objects alive: compare the figure with 10 engines alive against 2,000.
namespace {

using tessaron::Tessaron;
using tessaron::TSAny;
using tessaron::TSAnyMap;

// A manual engine with an in -> out graph: engine, graph and two nodes in the store.
std::string createEngine() {
    const tessaron::Result<std::string> created = Tessaron::createEngine(TSAnyMap{
        {"type", TSAny("Manual")},
        {"configuration",
         TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(R"({"connections":
            [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"))}})}});
    if (created.isError()) {
        throw std::runtime_error(created.error().message);
    }
    return created.value();
}

void destroyEngine(const std::string& engineID) {
    if (Tessaron::destroyEngine(engineID).isError()) {
        throw std::runtime_error("could not destroy " + engineID);
    }
}

void BM_DestroyEngine(benchmark::State& state) {
    // An engine's buffers are large: kept by the allocator instead of handed back to the kernel
    // (and asked for again by the next engine), or the figure would be the kernel's work and
    // depend on where the allocator happened to place them.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    tessaron::bench::initializeSdk();
    std::vector<std::string> alive;
    for (long i = 1; i < state.range(0); ++i) {
        alive.push_back(createEngine());
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::string engineID = createEngine();
        state.ResumeTiming();
        destroyEngine(engineID);
    }
    for (const std::string& engineID : alive) {
        destroyEngine(engineID);
    }
}
BENCHMARK(BM_DestroyEngine)->Arg(10)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
