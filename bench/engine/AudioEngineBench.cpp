#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/AudioEngine.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdk.h"
#include "support/RelativeTiming.h"
#include "support/ScriptedAudioSystem.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// What the primary stream thread spends per 480-frame stereo block at 48 kHz: the device layer's
// channel mapping, AudioEngine::process on a passthrough graph (in -> out), and feeding 0, 1 or 4
// secondary outputs, at the primary rate or resampled to 44.1 kHz. The streams are scripted, so
// the blocks run on this thread and the figures do not depend on an audio server; the secondary
// rings are drained between timed batches. For scale, "graph_ns_per_block" is the same graph
// running a block through AudioGraph::processBuffer directly. The first block after the start
// negotiates formats and allocates; allocations are counted over the blocks after it, the
// secondary outputs' draining included.
namespace {

using namespace tessaron;
using test::ScriptedAudioSystem;

constexpr unsigned int blockFrames = 480;
constexpr int batchBlocks = 32;
constexpr int countedBlocks = 1000;

void BM_AudioEngineBlock(benchmark::State& state) {
    bench::initializeSdk();
    const auto secondaries = static_cast<unsigned int>(state.range(0));
    const bool resampled = state.range(1) != 0;

    ScriptedAudioSystem system;
    system.addDevice("Interface", 2, 2, {48000}, 48000);
    system.grantedBufferFrames = blockFrames;
    const unsigned int secondaryRate = resampled ? 44100 : 48000;
    std::vector<std::string> names;
    for (unsigned int i = 0; i < secondaries; ++i) {
        names.push_back("Secondary " + std::to_string(i));
        system.addDevice(names.back(), 0, 2, {secondaryRate}, secondaryRate);
    }
    // Declared before the engine, which stops it when it goes.
    const auto graph = TessaronObjectFactory::createGraph(
        TSAnyMap(R"({"connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"), nullptr);
    AudioEngine engine(AudioAPI::Dummy, {}, system.factory());
    for (const SystemAudioDevice& device : engine.getOutputDevices().value()) {
        if (device.name != "Interface" && engine.addSecondaryOutput(SecondaryOutputConfig{device, 2}).isError()) {
            throw std::runtime_error("could not add " + device.name);
        }
    }
    if (engine.start(*graph, {}).isError()) {
        throw std::runtime_error("the engine did not start");
    }
    ScriptedAudioSystem::Stream* primary = system.findStream("Interface");
    std::vector<ScriptedAudioSystem::Stream*> secondaryStreams;
    for (const std::string& name : names) {
        secondaryStreams.push_back(system.findStream(name));
    }
    primary->input.assign(2 * blockFrames, 0.25f);

    const auto block = [&] { system.runBlock(*primary, blockFrames); };
    const unsigned int drainFrames = blockFrames * secondaryRate / 48000;
    const auto drain = [&](int blocks) {
        for (ScriptedAudioSystem::Stream* stream : secondaryStreams) {
            for (int i = 0; i < blocks; ++i) {
                system.runBlock(*stream, drainFrames);
            }
        }
    };
    block();  // negotiates the formats
    drain(1);
    if (primary->output != primary->input) {
        throw std::runtime_error("the passthrough graph did not pass the block through");
    }

    const test::AllocationCounter counter;
    for (int i = 0; i < countedBlocks; ++i) {
        block();
        drain(1);
    }
    const double allocations = static_cast<double>(counter.threadCount()) / countedBlocks;

    std::vector<float> left(blockFrames, 0.25f);
    std::vector<float> right(blockFrames, 0.25f);
    std::vector<float> outLeft(blockFrames);
    std::vector<float> outRight(blockFrames);
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    AudioBuffer<float> inputView(2, blockFrames, false, 48000, inputs);
    AudioBuffer<float> outputView(2, blockFrames, false, 48000, outputs);
    const auto direct = [&] { benchmark::DoNotOptimize(graph->processBuffer(&inputView, &outputView)); };

    for (auto _ : state) {
        block();
        drain(1);
    }

    double engineNs = 1e300;
    double directNs = 1e300;
    for (int round = 0; round < 40; ++round) {
        bench::fastestBatch(block, engineNs);
        drain(batchBlocks);
        bench::fastestBatch(direct, directNs);
    }
    state.counters["engine_ns_per_block"] = engineNs;
    state.counters["graph_ns_per_block"] = directNs;
    state.counters["allocations_per_block"] = allocations;
}

BENCHMARK(BM_AudioEngineBlock)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->ArgNames({"secondaries", "resampled"});

} // namespace
