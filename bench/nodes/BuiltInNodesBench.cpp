/*
 * Each benchmark makes one node through a lambda, and runNode puts its raw pointer in a
 * unique_ptr. Input and output Buses own planar channels filled with 0.25. Each iteration calls
 * process on the node directly. The SDK is initialized before the node is made. Copy is the only
 * case that makes no node.
 */
#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/graph/AudioProcessorNode.h"
#include "tessaron/nodes/channels/ChannelSplitterNode.h"
#include "tessaron/nodes/channels/MultiChannelToMonoNode.h"
#include "tessaron/nodes/mixing/CrossfaderNode.h"
#include "tessaron/nodes/mixing/StereoPannerNode.h"
#include "tessaron/nodes/routing/MixerNode.h"

#include "support/InitializedSdk.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// One block of the per-sample nodes, called directly (no graph), 2 channels x 512 frames per
// input bus. items_per_second counts output samples; "Copy" is a plain memcpy of the same output
// for reference.
namespace {

using namespace tessaron;

constexpr unsigned int frames = 512;

// Owned planar buffers behind a bus list.
struct Buses {
    // Every nested vector is sized once in the initializer list and never resized, so the channel
    // pointers and views that list refers to stay valid. The loop indexes list.buses[b] up to
    // count, so it relies on list(count) holding count buses.
    Buses(unsigned int count, unsigned int channels)
        : samples(count, std::vector<std::vector<float>>(channels, std::vector<float>(frames, 0.25f))),
          pointers(count, std::vector<float*>(channels)), views(count), list(count) {
        for (unsigned int b = 0; b < count; ++b) {
            for (unsigned int c = 0; c < channels; ++c) {
                pointers[b][c] = samples[b][c].data();
            }
            views[b] = AudioBuffer<float>(channels, frames, false, 48000, pointers[b].data());
            list.buses[b].buffer = &views[b];
        }
    }
    std::vector<std::vector<std::vector<float>>> samples;
    std::vector<std::vector<float*>> pointers;
    std::vector<AudioBuffer<float>> views;
    AudioBusVector list;
};

// Items per iteration are outputs * outputChannels * frames, e.g. Mixer4 gives 1 * 2 * 512 = 1024,
// the same count as Copy's 2 * 512.
void runNode(benchmark::State& state, const std::function<AudioProcessorNode*()>& make, unsigned int inputs,
             unsigned int inputChannels, unsigned int outputs, unsigned int outputChannels) {
    bench::initializeSdk();
    const std::unique_ptr<AudioProcessorNode> node(make());
    Buses in(inputs, inputChannels);
    Buses out(outputs, outputChannels);
    for (auto _ : state) {
        node->process(in.list, out.list);
        // ClobberMemory keeps the node's writes to the output buffers from being optimized away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * outputs * outputChannels * frames);
}

void Copy(benchmark::State& state) {
    std::vector<float> source(2 * frames, 0.25f);
    std::vector<float> destination(2 * frames);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), sizeof(float) * source.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * frames);
}
BENCHMARK(Copy);

void Mixer4(benchmark::State& state) {
    // numberOfInputs 4 matches the four stereo input buses passed to runNode.
    runNode(state, [] { return new MixerNode(TSAnyMap{{"numberOfInputs", TSAny(4)}}); }, 4, 2, 1, 2);
}
BENCHMARK(Mixer4);

void Crossfader(benchmark::State& state) {
    runNode(state, [] { return new CrossfaderNode(); }, 2, 2, 1, 2);
}
BENCHMARK(Crossfader);

void StereoPanner(benchmark::State& state) {
    runNode(state, [] {
        auto* panner = new StereoPannerNode();
        panner->setPan(0.3f);
        return panner;
    }, 1, 2, 1, 2);
}
BENCHMARK(StereoPanner);

void ChannelSplitter(benchmark::State& state) {
    // One stereo input splits into two mono outputs, 2 * 1 * 512 = 1024 items.
    runNode(state, [] { return new ChannelSplitterNode(); }, 1, 2, 2, 1);
}
BENCHMARK(ChannelSplitter);

void MultiChannelToMono(benchmark::State& state) {
    // One mono output gives 512 items per iteration, half of Copy's.
    runNode(state, [] { return new MultiChannelToMonoNode(); }, 1, 2, 1, 1);
}
BENCHMARK(MultiChannelToMono);

} // namespace
