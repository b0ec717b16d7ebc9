#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/AllocationCounter.h"
#include "support/HostBlock.h"
#include "support/InitializedSdk.h"
#include "support/RelativeTiming.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

// What the manual engine's "process" action costs on top of the graph: the engine runs a block
// of a passthrough graph (in -> out) through "process", and the same graph runs an equal block
// through AudioGraph::processBuffer directly, in alternating batches of the same run. For
// interleaved blocks the direct call gets planar views, so the overhead includes the copies
// through the engine's scratch. Allocations per block are counted for both; the engine's answer
// (a TSAny holding true) allocates by itself, counted apart as "answer_allocations".
namespace {

using namespace tessaron;
using test::HostBlock;
using test::HostLayout;

constexpr int countedBlocks = 1000;

template <typename Run>
double allocationsPerBlock(Run&& run) {
    const test::AllocationCounter counter;
    for (int i = 0; i < countedBlocks; ++i) {
        run();
    }
    return static_cast<double>(counter.threadCount()) / countedBlocks;
}

void BM_ManualProcess(benchmark::State& state) {
    bench::initializeSdk();
    const auto layout = static_cast<HostLayout>(state.range(0));
    const auto frames = static_cast<unsigned int>(state.range(1));
    const unsigned int channels = layout == HostLayout::Mono ? 1 : 2;

    ManualGraphRenderer engine("bench", TSAnyMap{{"graph", TSAny(TSAnyMap(R"({"connections":
        [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"))}});
    const auto found = TessaronObjectStore::getInstance().findObjectByID(
        TSAny::convert<std::string>(engine.getValue("graph").value()));
    auto* graph = found ? dynamic_cast<AudioGraph*>(*found) : nullptr;
    if (graph == nullptr) {
        throw std::runtime_error("the engine built no graph");
    }

    HostBlock input(layout, channels, frames);
    input.fillRamps(0.0f);
    HostBlock output(layout, channels, frames);
    const TSAnyMap params = test::blockParameters(&input, &output);
    const HostLayout directLayout = layout == HostLayout::Interleaved ? HostLayout::Planar : layout;
    HostBlock directInput(directLayout, channels, frames);
    directInput.fillRamps(0.0f);
    HostBlock directOutput(directLayout, channels, frames);
    AudioBuffer<float> inputView = directInput.view();
    AudioBuffer<float> outputView = directOutput.view();

    const auto viaEngine = [&] { benchmark::DoNotOptimize(engine.callAction("process", params)); };
    const auto direct = [&] { benchmark::DoNotOptimize(graph->processBuffer(&inputView, &outputView)); };
    viaEngine();  // negotiates the formats once; both paths then share them
    if (!directOutput.equals(directInput) && !output.equals(input)) {
        throw std::runtime_error("the passthrough graph did not pass the block through");
    }

    // Counted outside the timed loop, whose own bookkeeping allocates now and then.
    const double answerAllocations = allocationsPerBlock([] {
        const Result<TSAny> answer = makeSuccessResult<TSAny>(TSAny(true));
        benchmark::DoNotOptimize(answer);
    });
    const double engineAllocations = allocationsPerBlock(viaEngine);
    const double directAllocations = allocationsPerBlock(direct);

    for (auto _ : state) {
        viaEngine();
    }

    double engineNs = 1e300;
    double directNs = 1e300;
    for (int round = 0; round < 40; ++round) {
        bench::fastestBatch(viaEngine, engineNs);
        bench::fastestBatch(direct, directNs);
    }
    state.counters["engine_ns_per_block"] = engineNs;
    state.counters["direct_ns_per_block"] = directNs;
    state.counters["overhead_ns_per_block"] = engineNs - directNs;
    state.counters["engine_allocations_per_block"] = engineAllocations;
    state.counters["direct_allocations_per_block"] = directAllocations;
    state.counters["answer_allocations"] = answerAllocations;
}

void layoutArguments(benchmark::internal::Benchmark* benchmark) {
    for (const HostLayout layout : {HostLayout::Mono, HostLayout::Planar, HostLayout::Interleaved}) {
        for (const int frames : {128, 480}) {
            benchmark->Args({static_cast<int>(layout), frames});
        }
    }
    benchmark->ArgNames({"layout", "frames"});
}

BENCHMARK(BM_ManualProcess)->Apply(layoutArguments);

} // namespace
