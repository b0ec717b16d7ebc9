#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"

#include "support/InitializedSdk.h"
#include "support/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// The first block of a synchronized player whose file was loaded before the graph's rate was
// known: negotiation at 48000 Hz in 10 ms blocks plus one block, for a 30 s stereo file at
// 44100 Hz (converted) or at 48000 Hz (nothing to convert).
namespace {

using namespace tessaron;

constexpr unsigned int blockFrames = 480;

void firstBlock(benchmark::State& state) {
    bench::initializeSdk();
    const auto fileRate = static_cast<unsigned int>(state.range(0));
    test::TemporaryDirectory directory;
    const std::string path = directory.file("thirty-seconds.wav");
    std::vector<float> samples(2 * std::size_t{30} * fileRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i / 2)));
    }
    const std::vector<std::uint8_t> bytes = encodeWav(samples, fileRate, 2);
    FileSystem::writeFile(path, bytes.data(), bytes.size());

    std::vector<float> positions(blockFrames);
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    float* inputPointers[] = {positions.data(), positions.data()};
    float* outputPointers[] = {left.data(), right.data()};
    AudioBuffer<float> inputBuffer(2, blockFrames, false, 48000, inputPointers);
    AudioBuffer<float> outputBuffer(2, blockFrames, false, 48000, outputPointers);
    AudioBus input(&inputBuffer);
    AudioBus output(&outputBuffer);
    for (unsigned int i = 0; i < blockFrames; ++i) {
        positions[i] = static_cast<float>(i);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto node = std::make_unique<SynchronizedAudioPlayerNode>();
        node->load(path, Codec::Wav);
        state.ResumeTiming();
        AudioBusFormat inputFormat(48000, 2, blockFrames);
        AudioBusFormat outputFormat;
        benchmark::DoNotOptimize(node->setBusFormat(inputFormat, outputFormat));
        benchmark::DoNotOptimize(node->process(input, output));
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
}
// Each iteration loads the file again (untimed): a fixed count keeps the run short.
BENCHMARK(firstBlock)->Arg(44100)->Arg(48000)->Iterations(20)->Unit(benchmark::kMillisecond);

// One block of a player that plays along, negotiated and converted: the positions a timeline
// carries from `at` seconds on (channel 0 the frame as a float, channel 1 what that float leaves
// out), with the file moved there by the player's offset.
void playingBlock(benchmark::State& state) {
    bench::initializeSdk();
    const auto atSeconds = static_cast<double>(state.range(0));
    test::TemporaryDirectory directory;
    const std::string path = directory.file("one-second.wav");
    std::vector<float> samples(2 * std::size_t{48000});
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i / 2)));
    }
    const std::vector<std::uint8_t> bytes = encodeWav(samples, 48000, 2);
    FileSystem::writeFile(path, bytes.data(), bytes.size());

    std::vector<float> coarse(blockFrames);
    std::vector<float> residual(blockFrames);
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    float* inputPointers[] = {coarse.data(), residual.data()};
    float* outputPointers[] = {left.data(), right.data()};
    AudioBuffer<float> inputBuffer(2, blockFrames, false, 48000, inputPointers);
    AudioBuffer<float> outputBuffer(2, blockFrames, false, 48000, outputPointers);
    AudioBus input(&inputBuffer);
    AudioBus output(&outputBuffer);
    const auto first = static_cast<std::int64_t>(atSeconds * 48000.0);
    for (unsigned int i = 0; i < blockFrames; ++i) {
        const std::int64_t frame = first + i;
        coarse[i] = static_cast<float>(frame);
        residual[i] = static_cast<float>(frame - static_cast<std::int64_t>(coarse[i]));
    }
    SynchronizedAudioPlayerNode node;
    node.setIsRealtime(false);
    node.load(path, Codec::Wav);
    node.setOffset(atSeconds);
    AudioBusFormat inputFormat(48000, 2, blockFrames);
    AudioBusFormat outputFormat;
    if (!node.setBusFormat(inputFormat, outputFormat)) {
        state.SkipWithError("negotiation refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(node.process(input, output));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(playingBlock)->Arg(0)->Arg(3600)->ArgName("at");

} // namespace
