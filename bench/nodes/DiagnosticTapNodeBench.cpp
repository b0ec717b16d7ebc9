#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"

#include "support/InitializedSdk.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// One block of a diagnostic tap, called directly (no graph), 2 channels x 512 frames at 48000 Hz,
// with the ring full so that every block also discards its oldest frames. items_per_second counts
// samples; "TapCopy" is a plain memcpy of the same block into a second buffer for reference.
namespace {

using namespace tessaron;

constexpr unsigned int frames = 512;

struct StereoBlock {
    StereoBlock() : left(frames, 0.25f), right(frames, -0.25f), pointers{left.data(), right.data()} {
        view = AudioBuffer<float>(2, frames, false, 48000, pointers);
    }
    std::vector<float> left;
    std::vector<float> right;
    float* pointers[2];
    AudioBuffer<float> view;
};

void TapCopy(benchmark::State& state) {
    StereoBlock in;
    StereoBlock out;
    for (auto _ : state) {
        std::memcpy(out.left.data(), in.left.data(), sizeof(float) * frames);
        std::memcpy(out.right.data(), in.right.data(), sizeof(float) * frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * frames);
}
BENCHMARK(TapCopy);

void TapBlock(benchmark::State& state) {
    bench::initializeSdk();
    DiagnosticRecorderNode recorder(1);
    DiagnosticRecorderNode::TapNode& tap = *recorder.createTap("bench");
    StereoBlock in;
    StereoBlock out;
    AudioBus input(&in.view);
    AudioBus output(&out.view);
    for (unsigned int block = 0; block < 48000 / frames + 1; ++block) {
        tap.process(input, output);  // fill the ring
    }
    for (auto _ : state) {
        tap.process(input, output);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * frames);
}
BENCHMARK(TapBlock);

} // namespace
