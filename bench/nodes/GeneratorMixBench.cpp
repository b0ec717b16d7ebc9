/*
 * Builds a hundred-voice mixing graph as a configuration map, hands it to a manual engine and
 * renders blocks through the engine's "process" action into a host block. The benchmark skips
 * itself when the graph cannot be built or the first block is silent. It then counts allocations
 * over 200 untimed blocks, runs the library's timing loop, and takes 40 rounds of batch timing for
 * the reported counters.
 */
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/ManualGraphRenderer.h"

#include "support/AllocationCounter.h"
#include "support/GraphConfig.h"
#include "support/HostBlock.h"
#include "support/InitializedSdk.h"
#include "support/RelativeTiming.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

// A hundred voices mixed, rendered through the manual engine in 128-frame blocks at 48 kHz:
//   sine_i -> gain_i -> mixA (voices 0..49) or mixB (voices 50..99); mixA, mixB -> mix -> out
// reported as how many times faster than real time a block renders ("x_real_time") and as the
// seconds that ten seconds of the mix take ("seconds_per_10_s").
namespace {

using namespace tessaron;
using test::HostBlock;
using test::HostLayout;

constexpr unsigned int blockFrames = 128;
constexpr unsigned int sampleRate = 48000;
constexpr unsigned int voices = 100;
constexpr unsigned int voicesPerMixer = 50;

// Each voice feeds input v % 50 of its half mixer: for example, voice 73 goes to mixB input 23.
// The two half mixers then fill the two inputs of "mix".
TSAnyMap mixGraph(unsigned int channels) {
    bench::GraphConfig graph(channels, blockFrames);
    const TSAnyMap halfMixer{{"numberOfInputs", TSAny(voicesPerMixer)}};
    graph.addNode("mixA", "Tessaron.Mixer", halfMixer);
    graph.addNode("mixB", "Tessaron.Mixer", halfMixer);
    graph.addNode("mix", "Tessaron.Mixer", TSAnyMap{{"numberOfInputs", TSAny(2u)}});
    for (unsigned int v = 0; v < voices; ++v) {
        const std::string sine = "sine" + std::to_string(v);
        const std::string gain = "gain" + std::to_string(v);
        // Frequencies spread over three octaves.
        graph.addNode(sine, "Tessaron.SineGenerator", TSAnyMap{{"frequency", TSAny(110.0f + 9.7f * v)}});
        graph.addNode(gain, "Tessaron.Gain");
        graph.connect(sine, gain);
        graph.connect(gain, v < voicesPerMixer ? "mixA" : "mixB", v % voicesPerMixer);
    }
    graph.connect("mixA", "mix", 0u);
    graph.connect("mixB", "mix", 1u);
    graph.connect("mix", "outputNode");
    return graph.map();
}

void BM_HundredVoiceMix(benchmark::State& state) {
    bench::initializeSdk();
    const auto channels = static_cast<unsigned int>(state.range(0));
    std::unique_ptr<ManualGraphRenderer> engine;
    try {
        engine = std::make_unique<ManualGraphRenderer>("mix" + std::to_string(channels),
                                                       TSAnyMap{{"graph", TSAny(mixGraph(channels))}});
    } catch (const std::exception& error) {
        state.SkipWithError((std::string("the mix graph cannot be built: ") + error.what()).c_str());
        return;
    }
    // The engine can be built and still hold a graph that failed, so that failure is checked on
    // its own.
    if (engine->getValue("graph").isError()) {
        state.SkipWithError("the mix graph cannot be built (is \"Tessaron.Mixer\" registered?)");
        return;
    }
    HostBlock output(channels == 1 ? HostLayout::Mono : HostLayout::Planar, channels, blockFrames);
    const TSAnyMap params = test::blockParameters(nullptr, &output);
    const auto run = [&] { benchmark::DoNotOptimize(engine->callAction("process", params)); };
    run();
    // A silent first block means the voices never reached the output, and timing that block would
    // only measure an empty graph.
    if (output.isFilledWith(0.0f)) {
        state.SkipWithError("the mix rendered silence");
        return;
    }

    // Allocations are counted before the timed loop, so the counter's figure covers these 200
    // blocks only.
    constexpr int countedBlocks = 200;
    const test::AllocationCounter allocations;  // the action's answer allocates by itself
    for (int i = 0; i < countedBlocks; ++i) {
        run();
    }
    const double allocationsPerBlock = static_cast<double>(allocations.threadCount()) / countedBlocks;

    for (auto _ : state) {
        run();
    }
    // The starting value lies far above any real block time, so the first measured batch sets the
    // figure.
    double ns = 1e300;
    for (int round = 0; round < 40; ++round) {
        bench::fastestBatch(run, ns);
    }
    state.counters["ns_per_block"] = ns;
    state.counters["x_real_time"] = bench::realTimeFactor(ns, blockFrames, sampleRate);
    // Ten seconds at 48000 Hz is 480000 frames, which is 3750 blocks of 128 frames; at 20000 ns
    // per block this gives 0.075 s.
    state.counters["seconds_per_10_s"] = ns * 1e-9 * (10.0 * sampleRate / blockFrames);
    state.counters["allocations_per_block"] = allocationsPerBlock;
}
BENCHMARK(BM_HundredVoiceMix)->Arg(1)->Arg(2)->ArgName("channels");

} // namespace
