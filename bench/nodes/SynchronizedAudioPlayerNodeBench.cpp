#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/nodes/transport/PositionSignal.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"

#include "support/InitializedSdk.h"
#include "support/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A synchronized player's first block, whose file was loaded before the graph's rate was known:
// negotiation at 48000 Hz in 10 ms blocks plus one block, for a 30 s stereo file at 44100 Hz
// (converted) or at 48000 Hz (nothing to convert); and a block of one that plays along.
namespace {

using namespace tessaron;

constexpr unsigned int blockFrames = 480;

// A stereo sine file of `seconds` at `rate`; answers its path.
std::string writeSineFile(const test::TemporaryDirectory& directory, unsigned int seconds, unsigned int rate) {
    const std::string path = directory.file("sine-" + std::to_string(seconds) + "s-" + std::to_string(rate) + ".wav");
    std::vector<float> samples(2 * std::size_t{seconds} * rate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i / 2)));
    }
    const std::vector<std::uint8_t> bytes = encodeWav(samples, rate, 2);
    FileSystem::writeFile(path, bytes.data(), bytes.size());
    return path;
}

// One block in and out at 48000 Hz, stereo: in, the positions a timeline carries from `first` on
// (channel 0 the frame as a float, channel 1 what that float leaves out).
class PlayerBlock {
public:
    explicit PlayerBlock(std::int64_t first) {
        nodes::writePositions(coarse.data(), residual.data(), blockFrames, first, 1);
    }
    PlayerBlock(const PlayerBlock&) = delete;
    PlayerBlock& operator=(const PlayerBlock&) = delete;

    std::vector<float> coarse = std::vector<float>(blockFrames);
    std::vector<float> residual = std::vector<float>(blockFrames);
    std::vector<float> left = std::vector<float>(blockFrames);
    std::vector<float> right = std::vector<float>(blockFrames);
    float* inputPointers[2] = {coarse.data(), residual.data()};
    float* outputPointers[2] = {left.data(), right.data()};
    AudioBuffer<float> inputBuffer{2, blockFrames, false, 48000, inputPointers};
    AudioBuffer<float> outputBuffer{2, blockFrames, false, 48000, outputPointers};
    AudioBus input{&inputBuffer};
    AudioBus output{&outputBuffer};
};

void firstBlock(benchmark::State& state) {
    bench::initializeSdk();
    const auto fileRate = static_cast<unsigned int>(state.range(0));
    test::TemporaryDirectory directory;
    const std::string path = writeSineFile(directory, 30, fileRate);
    PlayerBlock block(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto node = std::make_unique<SynchronizedAudioPlayerNode>();
        node->load(path, Codec::Wav);
        state.ResumeTiming();
        AudioBusFormat inputFormat(48000, 2, blockFrames);
        AudioBusFormat outputFormat;
        benchmark::DoNotOptimize(node->setBusFormat(inputFormat, outputFormat));
        benchmark::DoNotOptimize(node->process(block.input, block.output));
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
}
// Each iteration loads the file again (untimed): a fixed count keeps the run short.
BENCHMARK(firstBlock)->Arg(44100)->Arg(48000)->Iterations(20)->Unit(benchmark::kMillisecond);

// One block of a player that plays along, negotiated and converted: the positions from `at`
// seconds on, with the file moved there by the player's offset.
void playingBlock(benchmark::State& state) {
    bench::initializeSdk();
    const auto atSeconds = static_cast<double>(state.range(0));
    test::TemporaryDirectory directory;
    PlayerBlock block(static_cast<std::int64_t>(atSeconds * 48000.0));
    SynchronizedAudioPlayerNode node;
    node.setIsRealtime(false);
    node.load(writeSineFile(directory, 1, 48000), Codec::Wav);
    node.setOffset(atSeconds);
    AudioBusFormat inputFormat(48000, 2, blockFrames);
    AudioBusFormat outputFormat;
    if (!node.setBusFormat(inputFormat, outputFormat)) {
        state.SkipWithError("negotiation refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(node.process(block.input, block.output));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(playingBlock)->Arg(0)->Arg(3600)->ArgName("at");

} // namespace
