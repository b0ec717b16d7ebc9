#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/ManualGraphRenderer.h"

#include "support/AllocationCounter.h"
#include "support/GraphConfig.h"
#include "support/HostBlock.h"
#include "support/InitializedSdk.h"
#include "support/RelativeTiming.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

// A chain of N gain nodes after one sine generator, rendered through the manual engine in
// 128-frame blocks at 48 kHz:
//   sine -> gain1 -> ... -> gainN -> out
// The figure compared with other engines is the cost per gain node and block, taken as the slope
// between N = 64 and N = 1 ("ns_per_gain_node"), so the engine's fixed cost per block cancels out.
namespace {

using namespace tessaron;
using test::HostBlock;
using test::HostLayout;

constexpr unsigned int blockFrames = 128;

TSAnyMap chainGraph(unsigned int gains, unsigned int channels) {
    bench::GraphConfig graph(channels, blockFrames);
    graph.addNode("sine", "Tessaron.SineGenerator");
    std::string previous = "sine";
    for (unsigned int i = 1; i <= gains; ++i) {
        const std::string id = "gain" + std::to_string(i);
        graph.addNode(id, "Tessaron.Gain");
        graph.connect(previous, id);
        previous = id;
    }
    graph.connect(previous, "outputNode");
    return graph.map();
}

// One engine running the chain on a host block of its own.
class Chain {
public:
    Chain(unsigned int gains, unsigned int channels)
        : engine("chain" + std::to_string(gains) + "x" + std::to_string(channels),
                 TSAnyMap{{"graph", TSAny(chainGraph(gains, channels))}}),
          output(channels == 1 ? HostLayout::Mono : HostLayout::Planar, channels, blockFrames),
          params(test::blockParameters(nullptr, &output)) {
        run();
        if (output.isFilledWith(0.0f)) {
            throw std::runtime_error("the chain rendered silence");
        }
    }
    void run() { benchmark::DoNotOptimize(engine.callAction("process", params)); }

private:
    ManualGraphRenderer engine;
    HostBlock output;
    TSAnyMap params;
};

double allocationsPerBlock(Chain& chain) {
    constexpr int countedBlocks = 1000;
    const test::AllocationCounter counter;
    for (int i = 0; i < countedBlocks; ++i) {
        chain.run();
    }
    // The action's answer (a TSAny in a Result) allocates by itself.
    return static_cast<double>(counter.threadCount()) / countedBlocks;
}

void BM_GainChain(benchmark::State& state) {
    bench::initializeSdk();
    const auto gains = static_cast<unsigned int>(state.range(0));
    const auto channels = static_cast<unsigned int>(state.range(1));
    Chain chain(gains, channels);
    const double allocations = allocationsPerBlock(chain);
    for (auto _ : state) {
        chain.run();
    }
    double ns = 1e300;
    for (int round = 0; round < 40; ++round) {
        bench::fastestBatch([&] { chain.run(); }, ns);
    }
    state.counters["ns_per_block"] = ns;
    state.counters["x_real_time"] = bench::realTimeFactor(ns, blockFrames, 48000);
    state.counters["allocations_per_block"] = allocations;
}
BENCHMARK(BM_GainChain)
    ->ArgsProduct({{1, 8, 32, 64}, {1, 2}})
    ->ArgNames({"gains", "channels"});

// The slope: chains of 1 and 64 gains in alternating batches of the same run.
void BM_GainNodeSlope(benchmark::State& state) {
    bench::initializeSdk();
    const auto channels = static_cast<unsigned int>(state.range(0));
    Chain shortChain(1, channels);
    Chain longChain(64, channels);
    for (auto _ : state) {
        longChain.run();
    }
    double shortNs = 1e300;
    double longNs = 1e300;
    for (int round = 0; round < 100; ++round) {
        bench::fastestBatch([&] { shortChain.run(); }, shortNs);
        bench::fastestBatch([&] { longChain.run(); }, longNs);
    }
    state.counters["ns_per_block_1"] = shortNs;
    state.counters["ns_per_block_64"] = longNs;
    state.counters["ns_per_gain_node"] = (longNs - shortNs) / 63.0;
}
BENCHMARK(BM_GainNodeSlope)->Arg(1)->Arg(2)->ArgName("channels");

} // namespace
