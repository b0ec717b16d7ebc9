/*
 * Times two AudioPlayer paths. playerBlock encodes a generated sine as WAV, loads it with looping
 * on, starts playback, then calls process into one reused float vector and reports allocations per
 * block. decodeWav builds a WAV byte buffer once and times decoding it into a reused vector. Each
 * reports frames or bytes handled per second.
 */
#include "tessaron/media/AudioPlayer.h"
#include "tessaron/media/wav/WavDecoder.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using tessaron::test::AllocationCounter;

constexpr unsigned int blockFrames = 512;

std::vector<float> sine(std::size_t samples) {
    std::vector<float> values(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // The amplitude is 0.5 and the phase steps 0.01 radians per sample.
        values[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    return values;
}

// One 512-frame stereo block at 48000 Hz from a looping one-second stereo source in memory, at
// the source's rate (a ring copy) or converted from 44100 Hz.
void playerBlock(benchmark::State& state) {
    const auto sourceRate = static_cast<unsigned int>(state.range(0));
    tessaron::AudioPlayer player;
    player.setLoopingEnabled(true);
    // 2 * sourceRate samples over two channels make one second, e.g. 88200 samples at 44100 Hz
    // give 44100 frames.
    player.load(tessaron::encodeWav(sine(2 * std::size_t{sourceRate}), sourceRate, 2), tessaron::Codec::Wav);
    player.play();
    std::vector<float> block(2 * blockFrames);
    // The counter is made after load and play, so their allocations stay out of allocsPerIter.
    AllocationCounter counter;
    for (auto _ : state) {
        player.process(block.data(), blockFrames, 2, 48000);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["allocsPerIter"] =
        benchmark::Counter(static_cast<double>(counter.threadCount()) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(playerBlock)->Arg(48000)->Arg(44100);

// Decoding ten seconds of 16-bit stereo at 48000 Hz from bytes in memory.
void decodeWav(benchmark::State& state) {
    // 2 * 480000 samples over two channels at 48000 Hz make ten seconds.
    std::vector<short int> samples(2 * 480000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<short int>(i * 37);
    }
    const std::vector<std::uint8_t> bytes = tessaron::encodeWav(samples, 48000, 2);
    std::vector<float> decoded;
    for (auto _ : state) {
        // clear() keeps the vector's capacity.
        decoded.clear();
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        tessaron::WavDecoder::decode(bytes, decoded, rate, channels);
        benchmark::DoNotOptimize(decoded.data());
    }
    // The byte count is the whole encoded WAV, header included.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(decodeWav);

} // namespace
