#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdk.h"
#include "support/RelativeTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Block cost of a graph running a chain of N single-bus nodes, next to a hand-written loop that
// does the same arithmetic on as many buffers: the caller's input copied in, each node reading one
// buffer and writing the next, the last buffer copied out. The difference divided by N is the
// graph's own cost per node and block (counter "overhead_ns_per_node"; it includes the fixed cost
// of each block, which dominates at N = 1). Also measured: a block that renegotiates every time,
// and a graph running at its own sample rate.
namespace {

using namespace tessaron;
using bench::fastestBatch;
using bench::initializeSdk;

constexpr unsigned int channels = 2;
constexpr unsigned int sampleRate = 48000;

// factor 1: passthrough (copy); factor 2: x2.
class ScaleNode : public SingleBusAudioProcessorNode {
public:
    explicit ScaleNode(float factor) : factor(factor) { type = "ScaleNode"; }
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        return AudioBusFormat::matchBusFormats(input, output);
    }
    bool process(AudioBus& input, AudioBus& output) override {
        scale(*input.buffer, *output.buffer, factor);
        return true;
    }
    // Not inlined, so the node and the hand-written loop run the very same machine code and the
    // difference between them is the graph's alone.
    [[gnu::noinline]] static void scale(const AudioBuffer<float>& in, AudioBuffer<float>& out, float factor) {
        const unsigned int frames = out.getNumberOfFrames();
        for (unsigned int c = 0; c < out.getNumberOfChannels(); ++c) {
            const float* source = in.getReadPointer(c);
            float* destination = out.getWritePointer(c);
            for (unsigned int f = 0; f < frames; ++f) {
                destination[f] = source[f] * factor;
            }
        }
    }

private:
    float factor;
};

// Planar samples owned by the benchmark.
struct Block {
    Block(unsigned int frames, float value) : samples(channels, std::vector<float>(frames, value)), pointers(channels) {
        for (unsigned int c = 0; c < channels; ++c) {
            pointers[c] = samples[c].data();
        }
        buffer = AudioBuffer<float>(channels, frames, false, sampleRate, pointers.data());
    }
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// in -> node 1 -> ... -> node N -> out
struct Chain {
    // A graphSampleRate of 0 runs the graph at the caller's rate.
    Chain(unsigned int length, float factor, unsigned int maxFrames, unsigned int graphSampleRate = 0,
          unsigned int graphBufferSize = 512)
        : graph(channels, maxFrames, graphSampleRate, graphBufferSize) {
        const AudioNode* previous = &graph.getInputNode();
        for (unsigned int i = 0; i < length; ++i) {
            nodes.push_back(std::make_unique<ScaleNode>(factor));
            nodes.back()->setObjectID("node" + std::to_string(i));
            graph.addNode(*nodes.back(), false);
            graph.connect(*previous, std::nullopt, *nodes.back(), std::nullopt);
            previous = nodes.back().get();
        }
        graph.connect(*previous, std::nullopt, graph.getOutputNode(), std::nullopt);
        graph.start();
    }
    ~Chain() { graph.stop(); }
    std::vector<std::unique_ptr<ScaleNode>> nodes;  // outlive the graph's use of them
    AudioGraph graph;
};

// The same work by hand on as many buffers as the graph uses (one per connection): the caller's
// input copied into the first, each scaling reading one buffer and writing the next, the last
// copied out.
class HandLoop {
public:
    HandLoop(unsigned int length, float factor, unsigned int frames) : length(length), factor(factor) {
        for (unsigned int i = 0; i <= length; ++i) {
            buffers.push_back(std::make_unique<Block>(frames, 0.0f));
        }
    }
    void run(Block& input, Block& output) {
        buffers[0]->buffer.copyFrom(input.buffer);
        for (unsigned int i = 0; i < length; ++i) {
            ScaleNode::scale(buffers[i]->buffer, buffers[i + 1]->buffer, factor);
        }
        output.buffer.copyFrom(buffers[length]->buffer);
        benchmark::ClobberMemory();
    }

private:
    unsigned int length;
    float factor;
    std::vector<std::unique_ptr<Block>> buffers;
};

void runChain(benchmark::State& state, float factor) {
    initializeSdk();
    const auto length = static_cast<unsigned int>(state.range(0));
    const auto frames = static_cast<unsigned int>(state.range(1));
    Chain chain(length, factor, frames);
    HandLoop hand(length, factor, frames);
    Block input(frames, 0.25f);
    Block output(frames, 0.0f);
    chain.graph.processBuffer(&input.buffer, &output.buffer);  // negotiates once

    // Counted outside the timed loop, whose own bookkeeping allocates now and then.
    test::AllocationCounter allocations;
    constexpr int countedBlocks = 1000;
    for (int i = 0; i < countedBlocks; ++i) {
        chain.graph.processBuffer(&input.buffer, &output.buffer);
    }
    const double allocationsPerBlock = static_cast<double>(allocations.threadCount()) / countedBlocks;

    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.graph.processBuffer(&input.buffer, &output.buffer));
    }

    double graphNs = 1e300;
    double handNs = 1e300;
    for (int round = 0; round < 40; ++round) {
        fastestBatch([&] { chain.graph.processBuffer(&input.buffer, &output.buffer); }, graphNs);
        fastestBatch([&] { hand.run(input, output); }, handNs);
    }
    state.counters["graph_ns_per_block"] = graphNs;
    state.counters["hand_ns_per_block"] = handNs;
    state.counters["overhead_ns_per_node"] = (graphNs - handNs) / length;
    // The graph's input and output nodes run every block too: per node the graph executes.
    state.counters["overhead_ns_per_executed_node"] = (graphNs - handNs) / (length + 2);
    state.counters["allocations_per_block"] = allocationsPerBlock;
}

void BM_PassthroughChain(benchmark::State& state) { runChain(state, 1.0f); }
void BM_GainX2Chain(benchmark::State& state) { runChain(state, 2.0f); }

void chainArguments(benchmark::internal::Benchmark* benchmark) {
    for (const int frames : {128, 512}) {
        for (const int length : {1, 8, 32, 64}) {
            benchmark->Args({length, frames});
        }
    }
    benchmark->ArgNames({"nodes", "frames"});
}

BENCHMARK(BM_PassthroughChain)->Apply(chainArguments);
BENCHMARK(BM_GainX2Chain)->Apply(chainArguments);

// Every block changes the frame count, so every block negotiates and hands out buffers again.
void BM_Renegotiation(benchmark::State& state) {
    initializeSdk();
    const auto length = static_cast<unsigned int>(state.range(0));
    Chain chain(length, 2.0f, 512);
    Block input256(256, 0.25f);
    Block output256(256, 0.0f);
    Block input512(512, 0.25f);
    Block output512(512, 0.0f);
    bool small = false;
    for (auto _ : state) {
        small = !small;
        benchmark::DoNotOptimize(small ? chain.graph.processBuffer(&input256.buffer, &output256.buffer)
                                       : chain.graph.processBuffer(&input512.buffer, &output512.buffer));
    }
}
BENCHMARK(BM_Renegotiation)->Arg(1)->Arg(8)->Arg(32)->ArgName("nodes");

// A graph at 16 kHz with 160-frame blocks inside 48 kHz device blocks of 480 frames.
void BM_OwnRate(benchmark::State& state) {
    initializeSdk();
    const auto length = static_cast<unsigned int>(state.range(0));
    Chain chain(length, 2.0f, 512, 16000, 160);
    Block input(480, 0.25f);
    Block output(480, 0.0f);
    chain.graph.processBuffer(&input.buffer, &output.buffer);
    test::AllocationCounter allocations;
    constexpr int countedBlocks = 1000;
    for (int i = 0; i < countedBlocks; ++i) {
        chain.graph.processBuffer(&input.buffer, &output.buffer);
    }
    state.counters["allocations_per_block"] = static_cast<double>(allocations.threadCount()) / countedBlocks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.graph.processBuffer(&input.buffer, &output.buffer));
    }
}
BENCHMARK(BM_OwnRate)->Arg(1)->Arg(8)->ArgName("nodes");

} // namespace
