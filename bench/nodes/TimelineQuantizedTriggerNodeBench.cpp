#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/nodes/transport/PositionSignal.h"
#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"

#include "support/InitializedSdk.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// One 480-frame block of a trigger counting, called directly (no graph): it reads the position
// of every frame of its input and writes its own count. From the start and an hour in (past
// where a float holds every frame); the positions stay the same block after block, so it never
// crosses another boundary.
namespace {

using namespace tessaron;

constexpr unsigned int blockFrames = 480;

void countingBlock(benchmark::State& state) {
    bench::initializeSdk();
    const std::int64_t first = state.range(0) * 48000;
    std::vector<float> coarse(blockFrames);
    std::vector<float> residual(blockFrames);
    std::vector<float> count(blockFrames);
    std::vector<float> countResidual(blockFrames);
    nodes::writePositions(coarse.data(), residual.data(), blockFrames, first, 1);
    float* inputPointers[2] = {coarse.data(), residual.data()};
    float* outputPointers[2] = {count.data(), countResidual.data()};
    AudioBuffer<float> inputBuffer(2, blockFrames, false, 48000, inputPointers);
    AudioBuffer<float> outputBuffer(2, blockFrames, false, 48000, outputPointers);
    AudioBus input(&inputBuffer);
    AudioBus output(&outputBuffer);
    TimelineQuantizedTriggerNode node;
    AudioBusFormat inputFormat(48000, 2, blockFrames);
    AudioBusFormat outputFormat;
    if (!node.setBusFormat(inputFormat, outputFormat)) {
        state.SkipWithError("negotiation refused");
        return;
    }
    node.setBpm(120);
    // Armed a block before a boundary: the count starts in the first block and runs on.
    nodes::writePositions(coarse.data(), residual.data(), blockFrames, first + 24000 - blockFrames, 1);
    node.play();
    node.process(input, output);
    nodes::writePositions(coarse.data(), residual.data(), blockFrames, first + 24000, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(node.process(input, output));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(countingBlock)->Arg(0)->Arg(3600)->ArgName("at");

} // namespace
