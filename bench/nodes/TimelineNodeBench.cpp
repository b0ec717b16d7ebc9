#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/nodes/transport/TimelineNode.h"

#include "support/InitializedSdk.h"

#include <benchmark/benchmark.h>

#include <vector>

// One block of a playing timeline on one stereo output bus, called directly (no graph), with and
// without a plain loop, from the start and an hour in (past where a float holds every frame):
// what its per-block take of posted commands, seeks and loop bounds and its writing cost.
namespace {

using namespace tessaron;

void playingBlock(benchmark::State& state) {
    bench::initializeSdk();
    const auto frames = static_cast<unsigned int>(state.range(0));
    const bool looping = state.range(1) != 0;
    const auto startSeconds = static_cast<float>(state.range(2));
    TimelineNode node(TSAnyMap{{"numberOfOutputs", TSAny(1u)}});
    AudioBusFormatVector formats(1);
    formats.getBusFormat(0) = AudioBusFormat(48000, 2, frames);
    if (!node.setBusFormats(formats)) {
        state.SkipWithError("negotiation refused");
        return;
    }
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    float* pointers[] = {left.data(), right.data()};
    AudioBuffer<float> buffer(2, frames, false, 48000, pointers);
    AudioBusVector buses(1);
    buses.buses[0].buffer = &buffer;
    node.start();
    node.setPosition(startSeconds);
    if (looping) {
        node.setLoop(startSeconds + 1.0f, startSeconds + 3.0f);
        node.setLoopEnabled(true);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(node.produce(buses));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(playingBlock)->ArgsProduct({{128, 480}, {0, 1}, {0, 3600}})->ArgNames({"frames", "loop", "at"});

} // namespace
