#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/HostBlock.h"
#include "support/InitializedSdk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// How long a host's block through the facade ("process" of a Manual engine) can take while another
// thread makes a long control call: loading a 60 s stereo file into a player node of another
// engine. Reports the longest block of those that ran during the load, the longest of as many
// blocks with no other thread at work (the machine's own hiccups), and the load's own time.
namespace {

using namespace tessaron;
using test::HostBlock;
using test::HostLayout;

constexpr unsigned int fileRate = 48000;
constexpr unsigned int fileSeconds = 60;

std::string writeSixtySecondFile() {
    const std::string path = TessaronSDK::getTemporaryDirectoryPath() + "/sixty-seconds.wav";
    const std::vector<float> samples(std::size_t{2} * fileRate * fileSeconds, 0.25f);
    const std::vector<std::uint8_t> bytes = encodeWav(samples, fileRate, 2);
    if (!FileSystem::writeFile(path, bytes.data(), bytes.size())) {
        throw std::runtime_error("could not write " + path);
    }
    return path;
}

void createEngine(const std::string& id, const char* graph) {
    const TSAnyMap configuration{{"graph", TSAny(TSAnyMap(graph))}};
    const Result<std::string> created = Tessaron::createEngine(
        {{"type", TSAny("Manual")}, {"objectID", TSAny(id)}, {"configuration", TSAny(configuration)}});
    if (created.isError()) {
        throw std::runtime_error(created.error().message);
    }
}

void BM_LongestManualBlockWhileAnotherThreadLoadsAFile(benchmark::State& state) {
    bench::initializeSdk();
    static const std::string path = writeSixtySecondFile();
    static const bool created = [] {
        // in -> out
        createEngine("blocks", R"({"connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})");
        createEngine("loader", R"({"objectID": "loaderGraph", "nodes": [{"id": "player", "type": "Tessaron.AudioPlayer"}]})");
        return true;
    }();
    benchmark::DoNotOptimize(created);

    HostBlock input(HostLayout::Planar, 2, 480);
    input.fillRamps(0.0f);
    HostBlock output(HostLayout::Planar, 2, 480);
    const TSAnyMap params = test::blockParameters(&input, &output);
    // Runs one block and keeps the longest so far.
    const auto timedBlock = [&params](double& longest) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Tessaron::callAction("blocks", "process", params));
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    double longestMs = 0.0;
    double loadMs = 0.0;
    for (auto _ : state) {
        std::atomic<bool> loaded{false};
        const auto loadStart = std::chrono::steady_clock::now();
        std::thread loader([&] {
            const Result<TSAny> answer = Tessaron::callAction("tessaron.loader.loaderGraph.player", "load",
                                                              {{"audioFilePath", TSAny(path)}});
            loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count();
            if (answer.isError()) {
                state.SkipWithError(answer.error().message.c_str());
            }
            loaded.store(true);
        });
        while (!loaded.load()) {
            timedBlock(longestMs);
        }
        loader.join();
    }
    // The same blocks for as long with no other thread at work: what the machine's own load gives.
    double idleLongestMs = 0.0;
    const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(loadMs);
    while (std::chrono::steady_clock::now() < idleEnd) {
        timedBlock(idleLongestMs);
    }
    state.counters["longest_block_ms"] = longestMs;
    state.counters["longest_block_alone_ms"] = idleLongestMs;
    state.counters["load_ms"] = loadMs;
}

BENCHMARK(BM_LongestManualBlockWhileAnotherThreadLoadsAFile)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
